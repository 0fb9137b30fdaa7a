#pragma once

// FtpBackend: remote::Session over the FTP client, which the caller owns and whose events it handles.

#include "remote/session.h"

namespace ftp {
class FtpClient;
}

namespace remote {

class FtpBackend final : public Session {
public:
    explicit FtpBackend(ftp::FtpClient& client) : client_(client) {}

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
    // PWD; a negative reply while the control connection stays is nullopt.
    std::optional<std::string> WorkingDirectory() override;
    void DeleteRemoteFile(const std::string& name) override;
    void SetTransferType(int type) override;
    void ListRemote(const std::string& mask) override;
    void RetrieveFile(const std::string& remoteName, const std::string& localPath) override;
    void ResumeRetrieve(const std::string& remoteName, const std::string& localPath) override;
    void StoreFile(const std::string& localPath, const std::string& remoteName) override;
    void ResumeStore(const std::string& localPath, const std::string& remoteName,
                     std::int64_t startPosition) override;

    // 450 or 550 to LIST.
    bool IsNotListed(const std::exception& error) const override;
    // Any refusal of REST, a permanent refusal of the RETR or APPE that
    // continues a file. A lost connection (421, or a session ended by a
    // 530), and 4xx to RETR or APPE, which a broken transfer ends with, do
    // not say that resuming is wrong.
    bool RefusesResume(const std::exception& error) const override;

private:
    ftp::FtpClient& client_;
};

} // namespace remote
