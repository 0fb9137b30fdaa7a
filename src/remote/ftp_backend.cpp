/*
 * Adapts the FTP client to the session interface by handing each call straight to client_, which
 * holds all the state. Errors from the client pass through unchanged, except that WorkingDirectory
 * turns some refusals into an empty result. IsNotListed and RefusesResume classify an error the
 * caller has already caught, so that transfer code need not know FTP reply codes.
 */
#include "remote/ftp_backend.h"

#include "ftp/ftp_client.h"

namespace remote {

const std::string& FtpBackend::Host() const
{
    return client_.Host;
}

bool FtpBackend::ControlConnected() const
{
    return client_.ControlConnected();
}

const std::vector<std::string>& FtpBackend::ListedFileNames() const
{
    return client_.ListedFileNames();
}

const std::vector<std::string>& FtpBackend::ListedFileSizes() const
{
    return client_.ListedFileSizes();
}

const std::vector<std::string>& FtpBackend::ListedFileDates() const
{
    return client_.ListedFileDates();
}

bool FtpBackend::LocalFileTouched() const
{
    return client_.LocalFileTouched();
}

bool FtpBackend::RemoteTransferStarted() const
{
    return client_.RemoteTransferStarted();
}

void FtpBackend::Connect()
{
    client_.Connect();
}

void FtpBackend::Disconnect()
{
    client_.Disconnect();
}

void FtpBackend::AbortTransfer()
{
    client_.AbortTransfer();
}

void FtpBackend::ChangeRemoteDir(const std::string& dir)
{
    client_.ChangeRemoteDir(dir);
}

std::optional<std::string> FtpBackend::WorkingDirectory()
{
    try {
        return client_.RemoteWorkingDir();
    } catch (const ftp::ReplyError&) {
        // A refusal on a live control connection only means the folder is unknown, hence nullopt;
        // once the connection is gone the error must reach the caller.
        if (!client_.ControlConnected())
            throw;
        return std::nullopt;
    }
}

void FtpBackend::DeleteRemoteFile(const std::string& name)
{
    client_.DeleteRemoteFile(name);
}

void FtpBackend::SetTransferType(int type)
{
    client_.SetTransferType(type);
}

void FtpBackend::ListRemote(const std::string& mask)
{
    client_.ListRemote(mask);
}

void FtpBackend::RetrieveFile(const std::string& remoteName, const std::string& localPath)
{
    client_.RetrieveFile(remoteName, localPath);
}

void FtpBackend::ResumeRetrieve(const std::string& remoteName, const std::string& localPath)
{
    client_.ResumeRetrieve(remoteName, localPath);
}

void FtpBackend::StoreFile(const std::string& localPath, const std::string& remoteName)
{
    client_.StoreFile(localPath, remoteName);
}

void FtpBackend::ResumeStore(const std::string& localPath, const std::string& remoteName,
                             std::int64_t startPosition)
{
    client_.ResumeStore(localPath, remoteName, startPosition);
}

bool FtpBackend::IsNotListed(const std::exception& error) const
{
    const auto* reply = dynamic_cast<const ftp::ReplyError*>(&error);
    // The pointer cast yields null for any other exception type, which gives false. A 550 to LIST
    // counts, a 425 to LIST or a 550 to RETR does not.
    return reply && reply->command() == ftp::Command::LIST && (reply->code() == 450 || reply->code() == 550);
}

bool FtpBackend::RefusesResume(const std::exception& error) const
{
    const auto* reply = dynamic_cast<const ftp::ReplyError*>(&error);
    // Reply 421 announces that the server is closing the connection, so it says nothing about
    // resuming, nor does any reply once the connection is lost.
    if (!reply || reply->code() == 421 || !client_.ControlConnected())
        return false;
    if (reply->command() == ftp::Command::REST)
        return true;
    // REST counts with any other code, but here only permanent refusals do: 550 to RETR gives
    // true, 450 gives false.
    return (reply->command() == ftp::Command::RETR || reply->command() == ftp::Command::APPE) && reply->code() >= 500;
}

} // namespace remote
