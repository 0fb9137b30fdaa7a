#include "ftp/ftp_client.h"

#include "ftp/ftp_client_impl.h"
#include "ftp/local_file.h"
#include "ftp/login.h"
#include "platform/file_error.h"
#include "platform/text.h"

#include <cerrno>
#include <optional>

namespace ftp {

namespace {

// The directory name of a 257 reply: the text between the first '"' and the
// '"' that closes it, where '""' stands for one '"' of the name.
std::optional<std::string> QuotedDirectory(const std::string& line)
{
    std::size_t i = line.find('"');
    if (i == std::string::npos)
        return std::nullopt;
    std::string name;
    for (++i; i < line.size(); ++i) {
        if (line[i] != '"') {
            name += line[i];
            continue;
        }
        if (i + 1 < line.size() && line[i + 1] == '"') {
            name += '"';
            ++i;
            continue;
        }
        return name;
    }
    return std::nullopt;
}

} // namespace

FtpClient::Impl::Impl(FtpClient& owner, platform::Application& application)
    : q(owner),
      app(application),
      events(owner),
      stall(owner.StallTimeout),
      control(application, events, stall),
      data(application, stall)
{
    // A stalled server is given up: the next attempt connects anew.
    stall.setStallAction([this] {
        data.abort();
        control.close();
    });
}

void FtpClient::Impl::connect()
{
    ControlConnection::Busy busy(control);
    control.syncLostConnection();
    if (control.isOpen())
        return;
    const bool viaProxy = !q.Proxy.empty();
    const QHostAddress address = ResolveHost(app, events, q, viaProxy);
    control.open(address, viaProxy ? q.ProxyPort : q.Port, q.Timeout);
    listing.reset();
    textType = false; // bytes are moved as they are until TYPE A is set
    try {
        LogIn(control, events, q, viaProxy);
        control.markLoggedIn();
    } catch (...) {
        try {
            disconnect();
        } catch (...) {
            // Dropped: the login's own error is the one that counts.
        }
        events.status("Disconnected");
        throw;
    }
}

void FtpClient::Impl::disconnect()
{
    abortTransfer();
    control.quit();
}

void FtpClient::Impl::abortTransfer()
{
    if (!data.isOpen())
        return;
    events.status("Aborting data connection", 2);
    data.abort();
    try {
        fireStop();
    } catch (...) {
        // Dropped: AbortTransfer never fails.
    }
}

void FtpClient::Impl::release()
{
    data.abort();
    data.reset();
    control.release();
}

FtpClient::FtpClient(platform::Application& app) : d(std::make_unique<Impl>(*this, app)) {}

FtpClient::~FtpClient()
{
    try {
        if (d->control.isOpen())
            Disconnect();
    } catch (...) {
        // Dropped: a destructor never throws, and the release below goes on.
    }
    try {
        d->release();
    } catch (...) {
        // Dropped: a destructor never throws.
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

const std::vector<std::string>& FtpClient::ListedFileDates() const
{
    return d->dates;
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
    d->control.execute("CWD " + dir, Command::CWD, TransType::ChangeDir);
}

std::string FtpClient::RemoteWorkingDir()
{
    const Reply reply = d->control.execute("PWD", Command::PWD, TransType::ChangeDir);
    if (reply.code == 257)
        if (auto name = QuotedDirectory(reply.line))
            return *name;
    throw ReplyError(reply.line, reply.code, Command::PWD);
}

void FtpClient::DeleteRemoteFile(const std::string& name)
{
    d->control.execute("DELE " + name, Command::DELE, TransType::Delete);
}

void FtpClient::SetTransferType(int type)
{
    const char* line = type == 1 ? "TYPE A" : type == 2 ? "TYPE I" : type == 3 ? "TYPE L 8" : nullptr;
    if (!line) {
        ControlConnection::Busy busy(d->control);
        d->control.requireOpen();
        return;
    }
    d->control.execute(line, Command::TYPE, TransType::Type);
    d->textType = type == 1;
}

void FtpClient::ListRemote(const std::string& mask)
{
    ControlConnection::Busy busy(d->control);
    d->control.requireOpen();
    d->names.clear();
    d->sizes.clear();
    d->dates.clear();
    TransferPlan plan;
    plan.direction = TransferPlan::Direction::Listing;
    plan.transType = TransType::List;
    plan.command = Command::LIST;
    plan.mask = std::string(platform::TrimBlanksAndControls(mask));
    // Wildcards in a LIST argument are a server extension that some servers
    // lack and none can apply to a ";" list; such masks ask for the folder's
    // whole listing and select here. A plain name is passed on.
    const bool selectHere = plan.mask.find_first_of("*?;") != std::string::npos;
    plan.line = plan.mask.empty() || selectHere ? "LIST" : "LIST " + plan.mask;
    d->transfer(plan);
}

void FtpClient::RetrieveFile(const std::string& remoteName, const std::string& localPath)
{
    d->download(remoteName, localPath, LocalFile::Mode::CreateTruncate);
}

void FtpClient::ResumeRetrieve(const std::string& remoteName, const std::string& localPath)
{
    d->download(remoteName, localPath, LocalFile::Mode::Append);
}

void FtpClient::StoreFile(const std::string& localPath, const std::string& remoteName)
{
    d->upload(Command::STOR, localPath, remoteName, 0, kTransferFailed);
}

void FtpClient::ResumeStore(const std::string& localPath, const std::string& remoteName,
                            std::int64_t startPosition)
{
    d->upload(Command::APPE, localPath, remoteName, startPosition, kSocketSendAborted);
}

// The local file is looked at first (a resume sends its size with REST),
// and created, emptied or opened only once the server agreed to send.
void FtpClient::Impl::download(const std::string& remoteName, const std::string& localPath, LocalFile::Mode mode)
{
    ControlConnection::Busy busy(control);
    localTouched = false;
    control.requireOpen();
    TransferPlan plan;
    plan.command = Command::RETR;
    plan.line = "RETR " + remoteName;
    plan.target = localPath.empty() ? remoteName : localPath;
    plan.targetMode = mode;
    plan.text = textType;
    const std::int64_t size = ProbeDownloadTarget(plan.target, mode);
    if (mode == LocalFile::Mode::Append) {
        plan.restLine = "REST " + std::to_string(size);
        plan.statusText = "REST RETR " + remoteName;
    }
    transfer(plan);
}

// The local file is read where it lies, from the start position on.
void FtpClient::Impl::upload(Command command, const std::string& localPath, const std::string& remoteName,
                             std::int64_t startPosition, const char* sendFailure)
{
    ControlConnection::Busy busy(control);
    remoteStarted = false;
    control.requireOpen();
    if (startPosition < 0)
        throw platform::FileError(EINVAL);
    LocalFile source(localPath, LocalFile::Mode::Read);
    if (startPosition > 0)
        source.seek(startPosition);
    TransferPlan plan;
    plan.direction = TransferPlan::Direction::Upload;
    plan.transType = TransType::Store;
    plan.command = command;
    plan.line = std::string(CommandName(command)) + " " +
                (remoteName.empty() ? LastComponent(localPath) : remoteName);
    plan.source = &source;
    plan.text = textType;
    plan.sendFailure = sendFailure;
    transfer(plan);
}

} // namespace ftp
