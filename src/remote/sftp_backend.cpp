/*
 * Adapts an SFTP session to the interface the transfer driver works with. Operations and state
 * queries go straight to the owned client, while the client's events come back through handlers
 * that write log lines, switch the animations and move the progress bar. The handlers are wired
 * once, during construction, and hold a pointer to this object, so they can run in the middle of a
 * call that the driver made. The run state they share decides how a disconnect is understood.
 */
#include "remote/sftp_backend.h"

#include "ftp/progress.h"
#include "platform/agent_view.h"
#include "platform/date_time_text.h"
#include "platform/run_state.h"
#include "platform/transfer_log.h"
#include "sftp/sftp_session.h"

namespace remote {

namespace {
// SSH_FX_OP_UNSUPPORTED
constexpr int kOperationUnsupported = 8;
}

SftpBackend::SftpBackend(platform::Application& app, platform::RunState& state, platform::TransferLog& log,
                         platform::AgentView& view)
    : state_(state), log_(log), view_(view), client_(std::make_unique<sftp::SftpSession>(app))
{
    wire();
}

SftpBackend::~SftpBackend()
{
    // reset() empties client_ before it deletes the session, so a disconnect event during the
    // release finds a null pointer and makes no call into the dying object. The log, the state and
    // lastPercent_ are still usable at that point.
    client_.reset();
}

void SftpBackend::wire()
{
    sftp::SftpSession& c = *client_;
    c.OnStatus = [this](const std::string& status) { log_.WriteLog(platform::TimedLine(status)); };
    // Cancelled must be set before the session is ended on purpose: a disconnect that arrives
    // without it counts as the server's doing and sets PeerClosed.
    c.OnDisconnect = [this] {
        if (!state_.Cancelled) {
            state_.PeerClosed = true;
            log_.WriteLog(platform::TimedLine("Disconnected by peer !"));
            // Not while the session is being released (client_ is empty then).
            if (client_)
                client_->Disconnect();
        } else {
            log_.WriteLog(platform::TimedLine("Disconnected !"));
        }
    };
    c.OnInvalidHost = [this](bool& handled) {
        log_.WriteLog(platform::TimedLine("Invalid Host!"));
        // With handled left false, the session's resolve() throws instead of trying the name
        // again.
        handled = false;
    };
    c.OnTransactionStart = [this] {
        // A new transfer: its first chunk paints the bar at once.
        lastPercent_ = -1;
        view_.setTrayAnimated(true);
        log_.WriteLog(platform::TimedLine("Transaction starts..."));
        view_.startAnimation();
    };
    c.OnTransactionStop = [this] {
        log_.WriteLog(platform::TimedLine("Transaction ends..."));
        view_.setTrayAnimated(false);
        view_.stopAnimation();
    };
    c.OnPacketRecvd = [this] { progress(client_->ReceivedCount()); };
    c.OnPacketSent = [this] { progress(client_->SentCount()); };
}

void SftpBackend::progress(std::int64_t counter)
{
    // lastPercent_ is kept here because it has to outlive the single chunk: each call compares
    // with what the chunk before it painted.
    ftp::ShowProgress(counter, state_, view_, lastPercent_);
}

const std::string& SftpBackend::Host() const
{
    return client_->Host;
}

bool SftpBackend::ControlConnected() const
{
    return client_->ControlConnected();
}

const std::vector<std::string>& SftpBackend::ListedFileNames() const
{
    return client_->ListedFileNames();
}

const std::vector<std::string>& SftpBackend::ListedFileSizes() const
{
    return client_->ListedFileSizes();
}

const std::vector<std::string>& SftpBackend::ListedFileDates() const
{
    return client_->ListedFileDates();
}

bool SftpBackend::LocalFileTouched() const
{
    return client_->LocalFileTouched();
}

bool SftpBackend::RemoteTransferStarted() const
{
    return client_->RemoteTransferStarted();
}

void SftpBackend::Connect()
{
    client_->Connect();
}

void SftpBackend::Disconnect()
{
    client_->Disconnect();
}

void SftpBackend::AbortTransfer()
{
    client_->AbortTransfer();
}

void SftpBackend::ChangeRemoteDir(const std::string& dir)
{
    client_->ChangeRemoteDir(dir);
}

std::optional<std::string> SftpBackend::WorkingDirectory()
{
    return client_->RemoteDirectory();
}

void SftpBackend::DeleteRemoteFile(const std::string& name)
{
    client_->DeleteRemoteFile(name);
}

void SftpBackend::SetTransferType(int type)
{
    client_->SetTransferType(type);
}

void SftpBackend::ListRemote(const std::string& mask)
{
    client_->ListRemote(mask);
}

void SftpBackend::RetrieveFile(const std::string& remoteName, const std::string& localPath)
{
    client_->RetrieveFile(remoteName, localPath);
}

void SftpBackend::ResumeRetrieve(const std::string& remoteName, const std::string& localPath)
{
    client_->ResumeRetrieve(remoteName, localPath);
}

void SftpBackend::StoreFile(const std::string& localPath, const std::string& remoteName)
{
    client_->StoreFile(localPath, remoteName);
}

void SftpBackend::ResumeStore(const std::string& localPath, const std::string& remoteName,
                              std::int64_t startPosition)
{
    client_->ResumeStore(localPath, remoteName, startPosition);
}

bool SftpBackend::IsNotListed(const std::exception&) const
{
    return false;
}

bool SftpBackend::RefusesResume(const std::exception& error) const
{
    // The cast gives null for any other exception type, which then does not count as a refusal.
    // For example, a Status error with status 8 on a live session gives true, but the same error
    // after the connection has gone gives false, as does status 4.
    const auto* failure = dynamic_cast<const sftp::SftpError*>(&error);
    return failure && failure->kind() == sftp::SftpError::Kind::Status &&
           failure->status() == kOperationUnsupported && client_->ControlConnected();
}

} // namespace remote
