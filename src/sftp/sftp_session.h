#pragma once

// The SFTP session: an SSH connection (libssh2, non-blocking, on the Qt event
// loop) with its SFTP channel, driven synchronously from the GUI thread with
// the same operations, state and events as the FTP client. Every operation
// returns when it is complete and keeps the event loop running while it
// waits, so handlers (Cancel, timers) run nested inside it.

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {
class Application;
}

namespace sftp {

// A failed request or a failed session. what() reads as one line of the
// transfer log ("No such file: /out/a.txt (SFTP status 2)"). Local file
// errors are platform::FileError, as in the FTP client.
class SftpError : public std::runtime_error {
public:
    // The outcomes the transfer driver tells apart.
    enum class Kind {
        Status,         // the server answered a request with an error status
        ConnectionLost, // the connection ended or stalled; the session is closed
        Aborted,        // AbortTransfer ended the transfer; the session is closed
        Session,        // connect, host key, authentication, or a cancelled wait
    };

    SftpError(Kind kind, const std::string& message, int status = 0, std::string request = {})
        : std::runtime_error(message), kind_(kind), status_(status), request_(std::move(request))
    {
    }
    Kind kind() const { return kind_; }
    // The SFTP status code of a Status error (2 no such file, 3 permission
    // denied, 4 failure, ...); 0 otherwise.
    int status() const { return status_; }
    // The request that failed: "open", "read", "write", "close", "opendir",
    // "readdir", "remove", "realpath", "stat"; empty when none did.
    const std::string& request() const { return request_; }

private:
    Kind kind_;
    int status_;
    std::string request_;
};

class SftpSession {
public:
    explicit SftpSession(platform::Application& app);
    // Disconnects when connected. Never throws.
    ~SftpSession();
    SftpSession(const SftpSession&) = delete;
    SftpSession& operator=(const SftpSession&) = delete;

    // --- settings -------------------------------------------------------
    std::string Host;               // name, IPv4 or IPv6 address
    int Port = 22;
    std::string UserID;
    std::string Password;           // never logged
    std::string KeyFile;            // OpenSSH private key; empty: password only
    std::string KeyPassphrase;      // never logged
    std::string HostKeyFingerprint; // "SHA256:" + unpadded base64; empty: known_hosts
    std::string KnownHostsFile;     // default: ~/.ssh/known_hosts of the running user
    int Timeout = 0;                // ms; bounds the look-up and the TCP set-up (0: none)
    int StallTimeout = 300;         // s without any data before a wait fails (0: none)

    // --- state ----------------------------------------------------------
    bool ControlConnected() const;
    // The SFTP status of the last request answered (0 ok); 0 before any.
    int LastReplyCode() const;
    // The session's working directory (absolute, as the server resolved it).
    const std::string& RemoteDirectory() const;
    const std::vector<std::string>& ListedFileNames() const;
    const std::vector<std::string>& ListedFileSizes() const;
    // Parallel to the two above: each file's modification time in seconds
    // since the epoch ("" when the server gave none). Only compared, to
    // tell whether a file changed between two listings.
    const std::vector<std::string>& ListedFileDates() const;
    std::int64_t ReceivedCount() const;
    std::int64_t SentCount() const;
    // True when the last RetrieveFile/ResumeRetrieve created, emptied or
    // opened its local file for writing (reset at the start of each call).
    bool LocalFileTouched() const;
    // True when the last StoreFile/ResumeStore had its remote file opened
    // for writing, so that it may hold bytes of this transfer.
    bool RemoteTransferStarted() const;

    // --- operations -----------------------------------------------------
    void Connect();    // does nothing while connected
    void Disconnect(); // does nothing while disconnected
    void AbortTransfer();
    void ChangeRemoteDir(const std::string& dir);
    void DeleteRemoteFile(const std::string& name);
    void SetTransferType(int type); // accepted; bytes move unchanged
    void ListRemote(const std::string& mask);
    void RetrieveFile(const std::string& remoteName, const std::string& localPath);
    void ResumeRetrieve(const std::string& remoteName, const std::string& localPath);
    void StoreFile(const std::string& localPath, const std::string& remoteName);
    void ResumeStore(const std::string& localPath, const std::string& remoteName,
                     std::int64_t startPosition);

    // --- events (plain synchronous callbacks, fired from the operation's
    // own stack frame; an exception thrown by a handler ends that operation
    // unless said otherwise) ---------------------------------------------
    std::function<void(const std::string& status)> OnStatus; // errors ignored
    std::function<void()> OnDisconnect;
    std::function<void(bool& handled)> OnInvalidHost;
    std::function<void()> OnTransactionStart;
    std::function<void()> OnTransactionStop;
    std::function<void()> OnPacketRecvd;
    std::function<void()> OnPacketSent;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace sftp
