/*
 * Puts a thin public face on Impl, which holds the connection, the listing, the counters and the
 * transfer code. Operations forward to it, adding at most a fixed argument that tells a fresh
 * transfer from a resumed one. The text and list getters return references into Impl, so they show
 * later changes and end with the session.
 */
#include "sftp/sftp_session.h"

#include "sftp/host_key.h"
#include "sftp/session_impl.h"

namespace sftp {

// d is the last member declared, so the settings and event handlers already exist when Impl
// receives the reference to this session.
SftpSession::SftpSession(platform::Application& app) : d(std::make_unique<Impl>(*this, app))
{
    KnownHostsFile = DefaultKnownHostsFile();
}

SftpSession::~SftpSession()
{
    // An exception leaving a destructor would end the process, so whatever disconnect() throws is
    // dropped and teardown() runs either way.
    try {
        d->disconnect();
    } catch (...) {
    }
    d->teardown();
}

bool SftpSession::ControlConnected() const
{
    return d->connected;
}

int SftpSession::LastReplyCode() const
{
    return d->lastStatus;
}

const std::string& SftpSession::RemoteDirectory() const
{
    return d->cwd;
}

const std::vector<std::string>& SftpSession::ListedFileNames() const
{
    return d->names;
}

const std::vector<std::string>& SftpSession::ListedFileSizes() const
{
    return d->sizes;
}

const std::vector<std::string>& SftpSession::ListedFileDates() const
{
    return d->dates;
}

std::int64_t SftpSession::ReceivedCount() const
{
    return d->received;
}

std::int64_t SftpSession::SentCount() const
{
    return d->sent;
}

bool SftpSession::LocalFileTouched() const
{
    return d->localTouched;
}

bool SftpSession::RemoteTransferStarted() const
{
    return d->remoteStarted;
}

void SftpSession::Connect()
{
    d->connect();
}

void SftpSession::Disconnect()
{
    d->disconnect();
}

void SftpSession::AbortTransfer()
{
    d->abortTransfer();
}

void SftpSession::ChangeRemoteDir(const std::string& dir)
{
    d->changeDir(dir);
}

void SftpSession::DeleteRemoteFile(const std::string& name)
{
    d->deleteFile(name);
}

void SftpSession::SetTransferType(int)
{
    // The type is ignored, but the call still needs a connection, checked while the guard is held.
    Impl::Busy busyScope(*d);
    d->requireConnected();
}

void SftpSession::ListRemote(const std::string& mask)
{
    d->listRemote(mask);
}

void SftpSession::RetrieveFile(const std::string& remoteName, const std::string& localPath)
{
    d->download(remoteName, localPath, false);
}

void SftpSession::ResumeRetrieve(const std::string& remoteName, const std::string& localPath)
{
    d->download(remoteName, localPath, true);
}

void SftpSession::StoreFile(const std::string& localPath, const std::string& remoteName)
{
    // No position at all, which upload() can tell from a ResumeStore at 0.
    d->upload(localPath, remoteName, std::nullopt);
}

void SftpSession::ResumeStore(const std::string& localPath, const std::string& remoteName,
                              std::int64_t startPosition)
{
    d->upload(localPath, remoteName, startPosition);
}

} // namespace sftp
