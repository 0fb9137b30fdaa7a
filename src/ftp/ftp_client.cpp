#include "ftp/ftp_client.h"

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

// Data moves in chunks of at most this many bytes, one packet event each.
constexpr std::size_t kChunkSize = 16383;
// ResumeStore copies the tail of the local file in blocks of this size.
constexpr std::size_t kCopyBlockSize = 32768;
// An upload reads and writes this much at a time (a packet event for each
// chunk of it) and queues no more until the socket has passed it all on.
constexpr qint64 kMaxQueuedUpload = 4 * static_cast<qint64>(kChunkSize);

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
    Impl(FtpClient& owner, platform::Application& application) : q(owner), app(application)
    {
        // A connection that ends while no operation runs is closed from the
        // event loop, after the signal has returned.
        auto onLost = [this] { closeWhenIdle(); };
        QObject::connect(&control.socket(), &QAbstractSocket::disconnected, &context, onLost,
                         Qt::QueuedConnection);
        QObject::connect(&control.socket(), &QAbstractSocket::errorOccurred, &context,
                         [onLost](QAbstractSocket::SocketError) { onLost(); }, Qt::QueuedConnection);
    }

    // Marks an operation as running; when the last one ends, a connection
    // that was lost meanwhile gets its close from the event loop.
    struct Busy {
        explicit Busy(Impl& impl) : d(impl) { ++d.busy; }
        ~Busy()
        {
            if (--d.busy == 0 && d.connected && !d.control.socketConnected())
                QTimer::singleShot(0, &d.context, [impl = &d] { impl->closeWhenIdle(); });
        }
        Impl& d;
    };

    // --- events ---------------------------------------------------------
    void status(const std::string& text, int level = 1)
    {
        if (level > q.ReportLevel || !q.OnStatus)
            return;
        try {
            q.OnStatus(text);
        } catch (...) {
            // Errors of the status event are ignored.
        }
    }

    void socketError(std::uint16_t number)
    {
        if (q.OnError)
            q.OnError(number, number == 10038 ? std::string() : "Unknown Error No. " + std::to_string(number));
    }

    void fireStart()
    {
        startFired = true;
        if (q.OnTransactionStart)
            q.OnTransactionStart();
    }

    void fireStop()
    {
        stopFired = true;
        if (q.OnTransactionStop)
            q.OnTransactionStop();
    }

    // --- the control connection ------------------------------------------
    // Every close of the control socket: "Request Close Socket" and the
    // disconnect event. The lines the server sent before it closed are
    // reported first, as they came; they stay readable for an operation
    // that still waits for its reply, which does not report them again.
    void closeControl(bool reportBuffered = true)
    {
        if (!connected)
            return;
        connected = false;
        if (reportBuffered) {
            try {
                control.pull();
            } catch (const LineTooLongError&) {
                // The lines before the overlong one are still reported.
            }
            const auto buffered = control.bufferedLines();
            prereported = buffered.size();
            for (const auto& line : buffered)
                status(line);
        }
        const auto error = control.error();
        control.close();
        if (IsReportableSocketError(error))
            socketError(SocketErrorNumber(error));
        status("Request Close Socket");
        if (q.OnDisconnect)
            q.OnDisconnect();
    }

    void closeWhenIdle()
    {
        if (busy == 0 && connected && !control.socketConnected())
            app.guarded([this] { closeControl(); });
    }

    // Notices a connection that ended while nothing watched it.
    void syncLostConnection()
    {
        if (connected && !control.socketConnected())
            closeControl();
    }

    void requireConnected()
    {
        syncLostConnection();
        if (!connected)
            throw std::runtime_error(kNotConnected);
    }

    // An overlong reply line ends the connection: what follows it on the
    // wire cannot be told apart from it.
    [[noreturn]] void lineTooLong(const LineTooLongError& e)
    {
        control.clearBuffer();
        prereported = 0;
        closeControl(false);
        throw std::runtime_error(e.what());
    }

    void pullControl()
    {
        try {
            control.pull();
        } catch (const LineTooLongError& e) {
            lineTooLong(e);
        }
    }

    std::optional<std::string> takeControlLine()
    {
        try {
            control.pull();
            return control.takeLine();
        } catch (const LineTooLongError& e) {
            lineTooLong(e);
        }
    }

    // A reply line as it is read: reported, unless the close of the
    // connection already did.
    void reportReplyLine(const std::string& line)
    {
        if (prereported > 0)
            --prereported;
        else
            status(line);
    }

    void sendCommand(const std::string& line, bool report = true)
    {
        if (line.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
            throw std::runtime_error(kBadCommandText);
        if (report)
            status(line);
        lastReplyCode = 0;
        control.send(line);
        ++outstanding;
    }

    // The next line of the control connection; nullopt when the connection
    // was lost (it is closed by then). In the transfer phase the wait also
    // takes data connections and ends when the transfer was aborted.
    std::optional<std::string> waitLine(bool transferPhase)
    {
        for (;;) {
            if (auto line = takeControlLine())
                return line;
            if (!control.socketConnected()) {
                closeControl();
                return std::nullopt;
            }
            if (transferPhase) {
                data.poll();
                if (data.aborted())
                    throw std::runtime_error(kAcceptingCanceled);
            }
            if (app.terminating())
                throw std::runtime_error(kReplyCanceled);
            app.waitForEvents();
        }
    }

    static Reply LostReply() { return Reply{kDisconnectedReply, 421, true, {}}; }

    // One reply with its continuation lines, each reported.
    Reply readReply(bool transferPhase = false)
    {
        auto first = waitLine(transferPhase);
        if (!first) {
            Reply lost = LostReply();
            outstanding = 0;
            lastReplyCode = lost.code;
            status(lost.line);
            return lost;
        }
        reportReplyLine(*first);
        Reply reply{*first, ReplyCode(*first), false, {}};
        std::string last = std::move(*first);
        while (ReplyContinues(reply.line, last)) {
            auto next = waitLine(transferPhase);
            if (!next)
                break;
            reportReplyLine(*next);
            last = std::move(*next);
        }
        lastReplyCode = reply.code;
        if (!reply.preliminary() && outstanding > 0)
            --outstanding;
        return reply;
    }

    Reply readFinal(bool transferPhase = false)
    {
        Reply reply;
        do
            reply = readReply(transferPhase);
        while (reply.preliminary() && !reply.lost);
        return reply;
    }

    // Reads the replies still owed to earlier commands (an aborted transfer's
    // final reply). False when the connection was lost meanwhile.
    bool drainOutstanding()
    {
        while (outstanding > 0)
            if (readReply().lost)
                return false;
        return connected;
    }

    // A negative reply is offered to the failure event; unless a handler
    // takes it, it ends the operation with the reply line as message.
    void judge(const Reply& reply, int lowest, int highest, TransType type, const char* verb)
    {
        if (reply.code < lowest || reply.code > highest)
            return;
        bool handled = false;
        if (q.OnFailure)
            q.OnFailure(handled, type);
        if (!handled)
            throw ReplyError(reply.line, reply.code, verb);
    }

    void beforeCommand(TransType type, const char* verb)
    {
        if (!drainOutstanding())
            judge(LostReply(), 0, 999, type, verb);
    }

    void simpleCommand(const std::string& line, TransType type, const char* verb)
    {
        Busy busyScope(*this);
        requireConnected();
        beforeCommand(type, verb);
        sendCommand(line);
        judge(readFinal(), 400, 599, type, verb);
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
            bool handled = false;
            if (q.OnInvalidHost)
                q.OnInvalidHost(handled);
            if (!handled)
                throw std::runtime_error(kNullRemoteAddress);
        }
    }

    void openControl(const QHostAddress& address, int port)
    {
        if (port < 1 || port > 65535)
            throw std::runtime_error(kConnectionFailed);
        status("Connecting to " + address.toString().toStdString() + ":" + std::to_string(port), 2);
        control.startConnect(address, static_cast<quint16>(port));
        const Deadline deadline(q.Timeout);
        for (;;) {
            if (control.socketConnected())
                return;
            if (control.socketIdle()) {
                const auto error = control.error();
                control.close();
                socketError(SocketErrorNumber(error));
                throw std::runtime_error(kConnectionFailed);
            }
            if (app.terminating()) {
                control.close();
                throw std::runtime_error(kConnectionCanceled);
            }
            if (deadline.expired()) {
                control.close();
                throw std::runtime_error(kConnectionTimedOut);
            }
            app.waitForEvents(deadline.remaining());
        }
    }

    Reply loginStep(const std::string& line, const char* verb)
    {
        sendCommand(line, false);
        Reply reply = readFinal();
        judge(reply, 401, 599, TransType::Connect, verb);
        return reply;
    }

    void login(bool viaProxy)
    {
        if (readReply().lost)
            throw ReplyError(kDisconnectedReply, 421, std::string());
        if (q.UserID.empty() || q.Password.empty()) {
            bool handled = false;
            if (q.OnAuthenticationNeeded)
                q.OnAuthenticationNeeded(handled);
        }
        const bool userAtHost = viaProxy && q.ProxyType == ProxyKind::proxyUserAfterLogin;
        const bool proxyLogin = viaProxy && q.ProxyType == ProxyKind::proxyProxyUserLoginUser;
        status("USER " + q.UserID);
        const std::string user = userAtHost   ? "USER " + q.UserID + "@" + q.Host
                                 : proxyLogin ? "USER " + q.ProxyUser
                                              : "USER " + q.UserID;
        if (loginStep(user, "USER").code == 331) {
            status("PASS ");
            if (proxyLogin) {
                loginStep("PASS " + q.ProxyPassword, "PASS");
                loginStep("USER " + q.UserID + "@" + q.Host, "USER");
            }
            loginStep("PASS " + q.Password, "PASS");
        }
        if (q.OnConnect) {
            try {
                q.OnConnect();
            } catch (...) {
                // Errors of the connect event are ignored.
            }
        }
    }

    void connect()
    {
        Busy busyScope(*this);
        syncLostConnection();
        if (connected)
            return;
        const bool viaProxy = !q.Proxy.empty();
        const QHostAddress address = resolve(viaProxy ? q.Proxy : q.Host);
        openControl(address, viaProxy ? q.ProxyPort : q.Port);
        connected = true;
        outstanding = 0;
        prereported = 0;
        lastReplyCode = 0;
        listing.reset();
        try {
            login(viaProxy);
        } catch (...) {
            try {
                disconnect();
            } catch (...) {
                // The login's own error is the one that counts.
            }
            status("Disconnected");
            throw;
        }
    }

    void disconnect()
    {
        abortTransfer();
        Busy busyScope(*this);
        syncLostConnection();
        if (!connected)
            return;
        // The replies still owed to earlier commands come first; a server
        // that never answered one of them closes after its answer to QUIT,
        // and that answer counts.
        std::optional<Reply> answer;
        std::exception_ptr failure;
        try {
            sendCommand("QUIT");
            while (outstanding > 0) {
                Reply reply = readReply();
                if (reply.lost) {
                    if (!answer)
                        answer = reply;
                    break;
                }
                if (!reply.preliminary())
                    answer = reply;
            }
        } catch (...) {
            failure = std::current_exception();
        }
        closeControl();
        if (failure)
            std::rethrow_exception(failure);
        if (answer)
            judge(*answer, 301, 599, TransType::Quit, "QUIT");
    }

    void abortTransfer()
    {
        if (!data.isOpen())
            return;
        status("Aborting data connection", 2);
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
        connected = false;
        control.close();
        status("Request Close Socket");
        if (q.OnDisconnect)
            q.OnDisconnect();
    }

    // --- data transfers --------------------------------------------------
    // Ends a wait of the data phase when the transfer was aborted, when the
    // application ends, or lets the close of a lost control connection run
    // (its handler may abort the transfer).
    void checkDataPhase(const char* failure)
    {
        if (data.aborted())
            throw std::runtime_error(failure);
        if (app.terminating()) {
            data.abort();
            throw std::runtime_error(failure);
        }
        if (connected && !control.socketConnected()) {
            closeControl();
            if (data.aborted())
                throw std::runtime_error(failure);
        }
    }

    // Waits for the server's connection. False when a listing was answered
    // with its final reply and no connection came (an empty listing); a file
    // transfer that the server calls complete without a data connection to
    // this client failed.
    bool acceptData(const TransferPlan& plan, bool& finalRead)
    {
        for (;;) {
            if (data.poll())
                return true;
            if (data.aborted())
                throw std::runtime_error(kAcceptingCanceled);
            if (data.acceptFailed()) {
                data.abort();
                throw std::runtime_error(kDataConnectionError);
            }
            if (app.terminating()) {
                data.abort();
                throw std::runtime_error(kAcceptingCanceled);
            }
            if (finalRead) {
                if (plan.direction == Direction::Listing)
                    return false;
                throw std::runtime_error(kDataConnectionError);
            }
            // A reply during the wait: the server could not connect (425)
            // or gave up; waiting on would never end.
            pullControl();
            if (control.hasLine() || !control.socketConnected()) {
                const Reply reply = readReply(true);
                if (reply.lost && data.aborted())
                    throw std::runtime_error(kAcceptingCanceled);
                judge(reply, 400, 599, plan.transType, plan.verb.c_str());
                finalRead = !reply.preliminary();
                continue;
            }
            app.waitForEvents();
        }
    }

    void addListingBytes(const char* bytes, std::size_t n, const std::string& mask)
    {
        std::size_t start = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (bytes[i] != '\n')
                continue;
            appendListingBytes(bytes + start, i - start);
            finishListingLine(mask);
            start = i + 1;
        }
        appendListingBytes(bytes + start, n - start);
    }

    // A listing line is bounded like a reply line (its CR aside).
    void appendListingBytes(const char* bytes, std::size_t n)
    {
        listingLine.append(bytes, n);
        if (listingLine.size() > kMaxLineLength + 1) {
            data.abort();
            throw std::runtime_error(kListingLineTooLong);
        }
    }

    void finishListingLine(const std::string& mask)
    {
        if (!listingLine.empty() && listingLine.back() == '\r')
            listingLine.pop_back();
        listing.addLine(listingLine, mask, names, sizes);
        listingLine.clear();
    }

    void receive(const TransferPlan& plan)
    {
        QTcpSocket& socket = *data.socket();
        const bool isListing = plan.direction == Direction::Listing;
        for (;;) {
            if (data.aborted())
                throw std::runtime_error(kSocketSendAborted);
            // What Qt has buffered stays readable after the peer's close.
            const qint64 n = socket.read(chunk.data(), static_cast<qint64>(chunk.size()));
            if (n > 0) {
                received += n;
                if (isListing) {
                    addListingBytes(chunk.data(), static_cast<std::size_t>(n), plan.mask);
                    continue;
                }
                plan.file->writeAll(chunk.data(), static_cast<std::size_t>(n));
                if (q.OnPacketRecvd)
                    q.OnPacketRecvd();
                continue;
            }
            if (socket.state() != QAbstractSocket::ConnectedState)
                break;
            checkDataPhase(kSocketSendAborted);
            app.waitForEvents();
        }
        if (isListing && !listingLine.empty())
            finishListingLine(plan.mask);
    }

    void send(const TransferPlan& plan)
    {
        QTcpSocket& socket = *data.socket();
        bool fileDone = false;
        for (;;) {
            if (!fileDone && socket.bytesToWrite() == 0) {
                const std::size_t n = plan.file->read(batch.data(), batch.size());
                if (n == 0) {
                    fileDone = true;
                } else {
                    if (socket.state() != QAbstractSocket::ConnectedState ||
                        socket.write(batch.data(), static_cast<qint64>(n)) != static_cast<qint64>(n))
                        throw std::runtime_error(plan.sendFailure);
                    socket.flush();
                    for (std::size_t done = 0; done < n; done += kChunkSize) {
                        sent += static_cast<std::int64_t>(std::min(kChunkSize, n - done));
                        if (q.OnPacketSent)
                            q.OnPacketSent();
                        if (data.aborted())
                            throw std::runtime_error(plan.sendFailure);
                    }
                    if (socket.bytesToWrite() == 0)
                        continue;
                }
            }
            if (fileDone && socket.bytesToWrite() == 0)
                break;
            if (socket.state() != QAbstractSocket::ConnectedState)
                throw std::runtime_error(plan.sendFailure);
            checkDataPhase(plan.sendFailure);
            app.waitForEvents();
        }
        socket.disconnectFromHost();
        while (socket.state() != QAbstractSocket::UnconnectedState) {
            checkDataPhase(plan.sendFailure);
            app.waitForEvents();
        }
    }

    void moveData(const TransferPlan& plan)
    {
        if (plan.direction == Direction::Upload)
            send(plan);
        else
            receive(plan);
    }

    void transfer(const TransferPlan& plan)
    {
        beforeCommand(plan.transType, plan.verb.c_str());
        received = 0;
        sent = 0;
        startFired = false;
        stopFired = false;
        listingLine.clear();
        const bool isListing = plan.direction == Direction::Listing;

        quint16 port = 0;
        const QHostAddress local = control.localAddress();
        if (!data.listen(local, control.peerAddress(), port)) {
            data.reset();
            throw std::runtime_error(kDataConnectionError);
        }
        try {
            sendCommand(PortCommand(local, port));
            judge(readFinal(true), 301, 599, plan.transType, "PORT");
            if (!plan.restCommand.empty()) {
                status(plan.statusText);
                sendCommand(plan.restCommand, false);
                judge(readFinal(true), 400, 599, plan.transType, "REST");
                sendCommand(plan.command, false);
            } else {
                sendCommand(plan.command);
            }
            const Reply first = readReply(true);
            judge(first, 301, 599, plan.transType, plan.verb.c_str());
            bool finalRead = !first.preliminary();
            if (first.preliminary() && plan.direction == Direction::Upload)
                remoteStarted = true;
            if (isListing)
                fireStart();
            if (acceptData(plan, finalRead)) {
                status("Data connection accepted", 2);
                if (plan.direction == Direction::Upload)
                    remoteStarted = true;
                if (!isListing)
                    fireStart();
                moveData(plan);
            }
            if (startFired && (isListing || !stopFired))
                fireStop();
            data.reset();
            if (plan.direction != Direction::Upload)
                status("Received " + std::to_string(received) + " Bytes");
            if (!finalRead)
                judge(readFinal(), 400, 599, plan.transType, plan.verb.c_str());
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
    QObject context;
    ControlConnection control;
    DataConnection data;
    ListingParser listing;
    std::string listingLine;
    std::array<char, kChunkSize> chunk{};
    std::array<char, static_cast<std::size_t>(kMaxQueuedUpload)> batch{}; // one upload read

    bool connected = false;
    int lastReplyCode = 0;
    int outstanding = 0; // commands whose final reply has not been read
    std::size_t prereported = 0; // buffered lines already reported at the close
    int busy = 0;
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
        if (d->connected)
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
    return d->connected && d->control.socketConnected();
}

int FtpClient::LastReplyCode() const
{
    return d->lastReplyCode;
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
    d->simpleCommand("CWD " + dir, TransType::ChangeDir, "CWD");
}

void FtpClient::DeleteRemoteFile(const std::string& name)
{
    d->simpleCommand("DELE " + name, TransType::Delete, "DELE");
}

void FtpClient::SetTransferType(int type)
{
    const char* line = type == 1 ? "TYPE A" : type == 2 ? "TYPE I" : type == 3 ? "TYPE L 8" : nullptr;
    if (!line) {
        Impl::Busy busyScope(*d);
        d->requireConnected();
        return;
    }
    d->simpleCommand(line, TransType::Type, "TYPE");
}

void FtpClient::ListRemote(const std::string& mask)
{
    Impl::Busy busyScope(*d);
    d->requireConnected();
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
    Impl::Busy busyScope(*d);
    d->localTouched = false;
    d->requireConnected();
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
    Impl::Busy busyScope(*d);
    d->localTouched = false;
    d->requireConnected();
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
    Impl::Busy busyScope(*d);
    d->remoteStarted = false;
    d->requireConnected();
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
    Impl::Busy busyScope(*d);
    d->remoteStarted = false;
    d->requireConnected();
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
