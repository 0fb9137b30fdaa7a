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

// ResumeStore copies the tail of the local file in blocks of this size.
constexpr std::size_t kCopyBlockSize = 32768;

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
    : q(owner), app(application), events(owner), control(application, events), data(application)
{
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
    ControlConnection::Busy busy(d->control);
    d->localTouched = false;
    d->control.requireOpen();
    LocalFile file(localPath.empty() ? remoteName : localPath, LocalFile::Mode::CreateTruncate);
    d->localTouched = true;
    TransferPlan plan;
    plan.command = Command::RETR;
    plan.line = "RETR " + remoteName;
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
    plan.command = Command::RETR;
    plan.line = "RETR " + remoteName;
    plan.restLine = "REST " + std::to_string(file.size());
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
    plan.direction = TransferPlan::Direction::Upload;
    plan.transType = TransType::Store;
    plan.command = Command::STOR;
    plan.line = "STOR " + (remoteName.empty() ? LastComponent(localPath) : remoteName);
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
    plan.direction = TransferPlan::Direction::Upload;
    plan.transType = TransType::Store;
    plan.command = Command::APPE;
    plan.line = "APPE " + (remoteName.empty() ? LastComponent(localPath) : remoteName);
    plan.file = &scratch;
    plan.sendFailure = kSocketSendAborted;
    d->transfer(plan);
}

} // namespace ftp
