#include "ftp/ftp_client.h"

#include "ftp/client_events.h"
#include "ftp/control_connection.h"
#include "ftp/data_connection.h"
#include "ftp/deadline.h"
#include "ftp/errors.h"
#include "ftp/listing.h"
#include "ftp/local_file.h"
#include "ftp/reply.h"
#include "platform/application.h"
#include "platform/file_error.h"

#include <QHostInfo>
#include <QObject>
#include <QTimer>

#include <array>
#include <cerrno>
#include <optional>

namespace ftp {

namespace {

// ResumeStore copies the tail of the local file in blocks of this size.
constexpr std::size_t kCopyBlockSize = 32768;

bool IsDottedAddress(const std::string& name)
{
    if (name.empty())
        return false;
    for (char c : name)
        if (!(c == '.' || (c >= '0' && c <= '9')))
            return false;
    return true;
}

// Blanks and control characters removed from both ends.
std::string TrimText(const std::string& text)
{
    std::size_t begin = 0, end = text.size();
    while (begin < end && static_cast<unsigned char>(text[begin]) <= ' ')
        ++begin;
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= ' ')
        --end;
    return text.substr(begin, end - begin);
}

std::string PortCommand(const QHostAddress& local, quint16 port)
{
    bool ok = false;
    const quint32 v4 = local.toIPv4Address(&ok);
    std::string line = "PORT ";
    line += std::to_string((v4 >> 24) & 0xff) + "," + std::to_string((v4 >> 16) & 0xff) + "," +
            std::to_string((v4 >> 8) & 0xff) + "," + std::to_string(v4 & 0xff) + ",";
    line += std::to_string(port >> 8) + "," + std::to_string(port & 0xff);
    return line;
}

enum class Direction { Listing, Download, Upload };

struct TransferPlan {
    Direction direction = Direction::Download;
    TransType transType = TransType::Retrieve;
    std::string verb;         // "LIST", "RETR", "STOR", "APPE"
    std::string command;      // the transfer command line
    std::string restCommand;  // "REST n" before it (ResumeRetrieve), else empty
    std::string statusText;   // reported instead of REST and RETR
    LocalFile* file = nullptr;
    std::string mask;         // listings
    const char* sendFailure = kTransferFailed; // uploads
};

} // namespace

struct FtpClient::Impl {
    Impl(FtpClient& owner, platform::Application& application)
        : q(owner), app(application), events(owner), control(application, events), data(application)
    {
    }

    using Busy = ControlConnection::Busy;

    void fireStart()
    {
        startFired = true;
        events.transactionStart();
    }

    void fireStop()
    {
        stopFired = true;
        events.transactionStop();
    }

    // The wait for a reply of the transfer phase also takes the data
    // connection and ends when the transfer was aborted.
    ControlConnection::WaitHook pollData()
    {
        return [this] { data.pollAwaitingReply(); };
    }

    // --- connect and login ---------------------------------------------
    QHostAddress lookUp(const std::string& name)
    {
        struct Lookup {
            bool done = false;
            QHostInfo info;
        };
        // No look-up is started once the application is ending: an
        // abandoned look-up keeps its result object until it completes.
        if (app.terminating())
            throw std::runtime_error(kHostLookupCanceled);
        auto result = std::make_shared<Lookup>();
        QObject receiver; // the answer is dropped once the wait has ended
        const int id = QHostInfo::lookupHost(QString::fromStdString(name), &receiver,
                                             [result](const QHostInfo& info) {
                                                 result->info = info;
                                                 result->done = true;
                                             });
        const Deadline deadline(q.Timeout);
        while (!result->done) {
            if (app.terminating()) {
                QHostInfo::abortHostLookup(id);
                throw std::runtime_error(kHostLookupCanceled);
            }
            if (deadline.expired()) {
                QHostInfo::abortHostLookup(id);
                throw std::runtime_error(kHostLookupTimedOut);
            }
            app.waitForEvents(deadline.remaining());
        }
        if (result->info.error() == QHostInfo::NoError)
            for (const QHostAddress& address : result->info.addresses())
                if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isNull() &&
                    address != QHostAddress(QHostAddress::AnyIPv4))
                    return address;
        return QHostAddress();
    }

    QHostAddress resolve(const std::string& name)
    {
        for (;;) {
            QHostAddress address;
            if (IsDottedAddress(name)) {
                if (!address.setAddress(QString::fromStdString(name)) ||
                    address == QHostAddress(QHostAddress::AnyIPv4))
                    address.clear();
            } else {
                address = lookUp(name);
            }
            if (!address.isNull())
                return address;
            if (!events.invalidHostHandled())
                throw std::runtime_error(kNullRemoteAddress);
        }
    }

    Reply loginStep(const std::string& line, const char* verb)
    {
        control.send(line, false);
        Reply reply = control.readFinal();
        control.judge(reply, 401, 599, TransType::Connect, verb);
        return reply;
    }

    void login(bool viaProxy)
    {
        if (control.readReply().lost)
            throw ReplyError(kDisconnectedReply, 421, std::string());
        if (q.UserID.empty() || q.Password.empty()) {
            events.authenticationNeeded();
        }
        const bool userAtHost = viaProxy && q.ProxyType == ProxyKind::proxyUserAfterLogin;
        const bool proxyLogin = viaProxy && q.ProxyType == ProxyKind::proxyProxyUserLoginUser;
        events.status("USER " + q.UserID);
        const std::string user = userAtHost   ? "USER " + q.UserID + "@" + q.Host
                                 : proxyLogin ? "USER " + q.ProxyUser
                                              : "USER " + q.UserID;
        if (loginStep(user, "USER").code == 331) {
            events.status("PASS ");
            if (proxyLogin) {
                loginStep("PASS " + q.ProxyPassword, "PASS");
                loginStep("USER " + q.UserID + "@" + q.Host, "USER");
            }
            loginStep("PASS " + q.Password, "PASS");
        }
        events.connected();
    }

    void connect()
    {
        Busy busy(control);
        control.syncLostConnection();
        if (control.isOpen())
            return;
        const bool viaProxy = !q.Proxy.empty();
        const QHostAddress address = resolve(viaProxy ? q.Proxy : q.Host);
        control.open(address, viaProxy ? q.ProxyPort : q.Port, q.Timeout);
        listing.reset();
        try {
            login(viaProxy);
        } catch (...) {
            try {
                disconnect();
            } catch (...) {
                // The login's own error is the one that counts.
            }
            events.status("Disconnected");
            throw;
        }
    }

    void disconnect()
    {
        abortTransfer();
        control.quit();
    }

    void abortTransfer()
    {
        if (!data.isOpen())
            return;
        events.status("Aborting data connection", 2);
        data.abort();
        try {
            fireStop();
        } catch (...) {
            // AbortTransfer never fails.
        }
    }

    // The release at the close: the socket is closed once more, whatever
    // state it was in.
    void release()
    {
        data.abort();
        data.reset();
        control.release();
    }

    // --- data transfers --------------------------------------------------
    // One transfer's side of the data connection's events.
    struct Run final : DataEvents {
        Run(Impl& impl, const TransferPlan& transferPlan, bool replied)
            : d(impl), plan(transferPlan), finalRead(replied)
        {
        }

        // A reply while the data connection is awaited: the server could not
        // connect (425) or gave up; waiting on would never end. A listing
        // answered with its final reply and no connection is empty; a file
        // transfer that the server calls complete without a data connection
        // to this client failed.
        Next whileConnecting() override
        {
            if (finalRead) {
                if (plan.direction == Direction::Listing)
                    return Next::GiveUp;
                throw std::runtime_error(kDataConnectionError);
            }
            d.control.pull();
            if (!d.control.hasLine() && d.control.socketConnected())
                return Next::Wait;
            const Reply reply = d.control.readReply(d.pollData());
            if (reply.lost && d.data.aborted())
                throw std::runtime_error(kAcceptingCanceled);
            d.control.judge(reply, 400, 599, plan.transType, plan.verb.c_str());
            finalRead = !reply.preliminary();
            return Next::LookAgain;
        }

        // The close of a lost control connection runs (its handler may abort
        // the transfer).
        void whileMoving() override { d.control.syncLostConnection(); }

        void received(const char* bytes, std::size_t n) override
        {
            d.received += static_cast<std::int64_t>(n);
            if (!plan.file)
                return;
            plan.file->writeAll(bytes, n);
            d.events.packetReceived();
        }

        void listingLine(std::string_view line) override
        {
            d.listing.addLine(line, plan.mask, d.names, d.sizes);
        }

        void sent(std::size_t n) override
        {
            d.sent += static_cast<std::int64_t>(n);
            d.events.packetSent();
        }

        Impl& d;
        const TransferPlan& plan;
        bool finalRead;
    };

    void moveData(const TransferPlan& plan, Run& run)
    {
        if (plan.direction == Direction::Upload)
            data.send(*plan.file, plan.sendFailure, run);
        else if (plan.direction == Direction::Listing)
            data.receiveListing(run);
        else
            data.receive(run);
    }

    void transfer(const TransferPlan& plan)
    {
        control.prepare(plan.transType, plan.verb.c_str());
        received = 0;
        sent = 0;
        startFired = false;
        stopFired = false;
        const bool isListing = plan.direction == Direction::Listing;

        const QHostAddress local = control.localAddress();
        const auto port = data.listen(local, control.peerAddress());
        if (!port) {
            data.reset();
            throw std::runtime_error(kDataConnectionError);
        }
        try {
            control.send(PortCommand(local, *port));
            control.judge(control.readFinal(pollData()), 301, 599, plan.transType, "PORT");
            if (!plan.restCommand.empty()) {
                events.status(plan.statusText);
                control.send(plan.restCommand, false);
                control.judge(control.readFinal(pollData()), 400, 599, plan.transType, "REST");
                control.send(plan.command, false);
            } else {
                control.send(plan.command);
            }
            const Reply first = control.readReply(pollData());
            control.judge(first, 301, 599, plan.transType, plan.verb.c_str());
            Run run(*this, plan, !first.preliminary());
            if (first.preliminary() && plan.direction == Direction::Upload)
                remoteStarted = true;
            if (isListing)
                fireStart();
            if (data.waitReady(run)) {
                events.status("Data connection accepted", 2);
                if (plan.direction == Direction::Upload)
                    remoteStarted = true;
                if (!isListing)
                    fireStart();
                moveData(plan, run);
            }
            if (startFired && (isListing || !stopFired))
                fireStop();
            data.reset();
            if (plan.direction != Direction::Upload)
                events.status("Received " + std::to_string(received) + " Bytes");
            if (!run.finalRead)
                control.judge(control.readFinal(), 400, 599, plan.transType, plan.verb.c_str());
        } catch (...) {
            const bool stopOwed = startFired && (isListing || !stopFired);
            data.abort();
            data.reset();
            if (stopOwed) {
                try {
                    fireStop();
                } catch (...) {
                    // The transfer's own error is the one that counts.
                }
            }
            throw;
        }
    }

    FtpClient& q;
    platform::Application& app;
    ClientEvents events;
    ControlConnection control;
    DataConnection data;
    ListingParser listing;

    bool startFired = false;
    bool stopFired = false;
    bool localTouched = false;
    bool remoteStarted = false;
    std::vector<std::string> names;
    std::vector<std::string> sizes;
    std::int64_t received = 0;
    std::int64_t sent = 0;
};

FtpClient::FtpClient(platform::Application& app) : d(std::make_unique<Impl>(*this, app)) {}

FtpClient::~FtpClient()
{
    try {
        if (d->control.isOpen())
            Disconnect();
    } catch (...) {
        // The release goes on.
    }
    try {
        d->release();
    } catch (...) {
        // Errors of the release are ignored.
    }
}

bool FtpClient::ControlConnected() const
{
    return d->control.isOpen() && d->control.socketConnected();
}

int FtpClient::LastReplyCode() const
{
    return d->control.lastReplyCode();
}

const std::vector<std::string>& FtpClient::ListedFileNames() const
{
    return d->names;
}

const std::vector<std::string>& FtpClient::ListedFileSizes() const
{
    return d->sizes;
}

std::int64_t FtpClient::ReceivedCount() const
{
    return d->received;
}

std::int64_t FtpClient::SentCount() const
{
    return d->sent;
}

bool FtpClient::LocalFileTouched() const
{
    return d->localTouched;
}

bool FtpClient::RemoteTransferStarted() const
{
    return d->remoteStarted;
}

void FtpClient::Connect()
{
    d->connect();
}

void FtpClient::Disconnect()
{
    d->disconnect();
}

void FtpClient::AbortTransfer()
{
    d->abortTransfer();
}

void FtpClient::ChangeRemoteDir(const std::string& dir)
{
    d->control.execute("CWD " + dir, TransType::ChangeDir, "CWD");
}

void FtpClient::DeleteRemoteFile(const std::string& name)
{
    d->control.execute("DELE " + name, TransType::Delete, "DELE");
}

void FtpClient::SetTransferType(int type)
{
    const char* line = type == 1 ? "TYPE A" : type == 2 ? "TYPE I" : type == 3 ? "TYPE L 8" : nullptr;
    if (!line) {
        ControlConnection::Busy busy(d->control);
        d->control.requireOpen();
        return;
    }
    d->control.execute(line, TransType::Type, "TYPE");
}

void FtpClient::ListRemote(const std::string& mask)
{
    ControlConnection::Busy busy(d->control);
    d->control.requireOpen();
    d->names.clear();
    d->sizes.clear();
    TransferPlan plan;
    plan.direction = Direction::Listing;
    plan.transType = TransType::List;
    plan.verb = "LIST";
    plan.mask = TrimText(mask);
    // Wildcards in a LIST argument are a server extension that some servers
    // lack and none can apply to a ";" list; such masks ask for the folder's
    // whole listing and select here. A plain name is passed on.
    const bool selectHere = plan.mask.find_first_of("*?;") != std::string::npos;
    plan.command = plan.mask.empty() || selectHere ? "LIST" : "LIST " + plan.mask;
    d->transfer(plan);
}

void FtpClient::RetrieveFile(const std::string& remoteName, const std::string& localPath)
{
    ControlConnection::Busy busy(d->control);
    d->localTouched = false;
    d->control.requireOpen();
    LocalFile file(localPath.empty() ? remoteName : localPath, LocalFile::Mode::CreateTruncate);
    d->localTouched = true;
    TransferPlan plan;
    plan.verb = "RETR";
    plan.command = "RETR " + remoteName;
    plan.file = &file;
    d->transfer(plan);
    file.close();
}

void FtpClient::ResumeRetrieve(const std::string& remoteName, const std::string& localPath)
{
    ControlConnection::Busy busy(d->control);
    d->localTouched = false;
    d->control.requireOpen();
    LocalFile file(localPath.empty() ? remoteName : localPath, LocalFile::Mode::Append);
    d->localTouched = true;
    TransferPlan plan;
    plan.verb = "RETR";
    plan.command = "RETR " + remoteName;
    plan.restCommand = "REST " + std::to_string(file.size());
    plan.statusText = "REST RETR " + remoteName;
    plan.file = &file;
    d->transfer(plan);
    file.close();
}

void FtpClient::StoreFile(const std::string& localPath, const std::string& remoteName)
{
    ControlConnection::Busy busy(d->control);
    d->remoteStarted = false;
    d->control.requireOpen();
    LocalFile file(localPath, LocalFile::Mode::Read);
    TransferPlan plan;
    plan.direction = Direction::Upload;
    plan.transType = TransType::Store;
    plan.verb = "STOR";
    plan.command = "STOR " + (remoteName.empty() ? LastComponent(localPath) : remoteName);
    plan.file = &file;
    plan.sendFailure = kTransferFailed;
    d->transfer(plan);
}

void FtpClient::ResumeStore(const std::string& localPath, const std::string& remoteName,
                            std::int64_t startPosition)
{
    ControlConnection::Busy busy(d->control);
    d->remoteStarted = false;
    d->control.requireOpen();
    if (startPosition < 0)
        throw platform::FileError(EINVAL);

    // The tail goes through a scratch copy beside the local file, removed
    // again whatever happens once it exists. The local file is only read,
    // so a file that can be stored can also be resumed.
    LocalFile source(localPath, LocalFile::Mode::Read);
    const std::string scratchPath = localPath + "$TMP$";
    LocalFile scratch(scratchPath, LocalFile::Mode::Scratch);
    struct RemoveScratch {
        const std::string& path;
        ~RemoveScratch() { RemoveLocalFile(path); }
    } removeScratch{scratchPath};

    source.seek(startPosition);
    std::vector<char> block(kCopyBlockSize);
    while (const std::size_t n = source.read(block.data(), block.size()))
        scratch.writeAll(block.data(), n);
    source.close();
    scratch.seek(0);

    TransferPlan plan;
    plan.direction = Direction::Upload;
    plan.transType = TransType::Store;
    plan.verb = "APPE";
    plan.command = "APPE " + (remoteName.empty() ? LastComponent(localPath) : remoteName);
    plan.file = &scratch;
    plan.sendFailure = kSocketSendAborted;
    d->transfer(plan);
}

} // namespace ftp
