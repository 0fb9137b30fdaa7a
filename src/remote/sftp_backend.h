#pragma once

// SftpBackend: remote::Session over an SFTP session that it owns, with the
// handlers of that session's events: its steps go to the transfer log as
// time-stamped lines, a close by the server sets PeerClosed, transactions
// switch the animations, chunks move the progress bar, as for FTP.

#include "platform/forward.h"
#include "remote/session.h"

#include <memory>

namespace sftp {
class SftpSession;
}

namespace remote {

class SftpBackend final : public Session {
public:
    SftpBackend(platform::Application& app, platform::RunState& state, platform::TransferLog& log,
                platform::AgentView& view);
    // Releases the session first, while its handlers are alive.
    ~SftpBackend() override;

    // The client, for its settings.
    sftp::SftpSession& client() { return *client_; }

    const std::string& Host() const override;
    bool ControlConnected() const override;
    const std::vector<std::string>& ListedFileNames() const override;
    const std::vector<std::string>& ListedFileSizes() const override;
    const std::vector<std::string>& ListedFileDates() const override;
    bool LocalFileTouched() const override;
    bool RemoteTransferStarted() const override;

    void Connect() override;
    void Disconnect() override;
    void AbortTransfer() override;
    void ChangeRemoteDir(const std::string& dir) override;
    // The session's own working directory, as realpath resolved it.
    std::optional<std::string> WorkingDirectory() override;
    void DeleteRemoteFile(const std::string& name) override;
    void SetTransferType(int type) override;
    void ListRemote(const std::string& mask) override;
    void RetrieveFile(const std::string& remoteName, const std::string& localPath) override;
    void ResumeRetrieve(const std::string& remoteName, const std::string& localPath) override;
    void StoreFile(const std::string& localPath, const std::string& remoteName) override;
    void ResumeStore(const std::string& localPath, const std::string& remoteName,
                     std::int64_t startPosition) override;

    // A listing reads the whole directory: a name it does not hold is an
    // empty listing, never a refusal.
    bool IsNotListed(const std::exception& error) const override;
    // A server that does not support reading or writing at an offset
    // (status 8) while the session stays.
    bool RefusesResume(const std::exception& error) const override;

private:
    void wire();
    void progress(std::int64_t counter);

    platform::RunState& state_;
    platform::TransferLog& log_;
    platform::AgentView& view_;
    std::unique_ptr<sftp::SftpSession> client_;
    int lastPercent_ = -1; // the last percentage painted in this transfer
};

} // namespace remote
