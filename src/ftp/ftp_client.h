#pragma once

// FtpClient: the FTP client component; each operation returns complete, the event loop running meanwhile.
//
// An RFC 959 client with active-mode data connections only, on QtNetwork,
// driven synchronously from the GUI thread; handlers of its events run
// nested inside the operation that fires them. It sequences a
// ControlConnection and a DataConnection (src/ftp/ftp_client_impl.h).

#include "ftp/command.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {
class Application;
}

namespace ftp {

enum class ProxyKind { proxyUserAfterLogin, proxyProxyUserLoginUser };

// The kind of command a failure event is offered for.
enum class TransType { Connect, ChangeDir, Delete, Type, List, Retrieve, Store, Quit };

// A negative reply. what() is the reply line exactly as received
// (or "421 Disconnected" when the control connection was lost).
class ReplyError : public std::runtime_error {
public:
    ReplyError(const std::string& replyLine, int code, Command command)
        : std::runtime_error(replyLine), code_(code), command_(command) {}
    int code() const { return code_; }
    // The command the reply answered (CommandName gives its verb).
    Command command() const { return command_; }

private:
    int code_;
    Command command_;
};

class FtpClient {
public:
    explicit FtpClient(platform::Application& app);
    // The release: Disconnect when connected, then the close of the control
    // socket ("Request Close Socket", OnDisconnect). Never throws.
    ~FtpClient();
    FtpClient(const FtpClient&) = delete;
    FtpClient& operator=(const FtpClient&) = delete;

    // --- settings -------------------------------------------------------
    std::string Host;
    int Port = 21;
    std::string UserID;
    std::string Password;
    std::string Proxy;          // empty: no proxy
    int ProxyPort = 0;
    std::string ProxyUser;
    std::string ProxyPassword;
    ProxyKind ProxyType = ProxyKind::proxyProxyUserLoginUser;
    int Timeout = 0;            // ms; bounds the look-up and the TCP set-up only (0: no bound)
    // Seconds an operation may wait without progress (a byte on the data
    // connection, a reply line) before it fails with "no data for N
    // seconds", closing the control connection and aborting a data
    // connection; 0 (or less): no bound.
    int StallTimeout = 0;
    int ReportLevel = 0;        // 1: the FTP dialogue is reported through OnStatus
    bool Passive = false;       // always false: active mode only

    // --- state ----------------------------------------------------------
    bool ControlConnected() const;
    int LastReplyCode() const;
    const std::vector<std::string>& ListedFileNames() const;
    const std::vector<std::string>& ListedFileSizes() const;
    // Parallel to the two above: each entry's date and time as its listing
    // line gave them ("" where the style gives none). Only compared, to tell
    // whether a file changed between two listings.
    const std::vector<std::string>& ListedFileDates() const;
    std::int64_t ReceivedCount() const;
    std::int64_t SentCount() const;

    // True when the last RetrieveFile/ResumeRetrieve created, emptied or
    // opened its local file for writing (reset at the start of each call).
    // They do so only once the server has agreed to send (a preliminary
    // reply to RETR); a refusal before leaves the local file as it was.
    bool LocalFileTouched() const;
    // True when the last StoreFile/ResumeStore had its STOR/APPE accepted by
    // the server (a preliminary reply or an open data connection), so that
    // the remote file may hold bytes of this transfer (reset at each call).
    bool RemoteTransferStarted() const;

    // --- operations -----------------------------------------------------
    void Connect();
    void Disconnect();
    void AbortTransfer();
    void ChangeRemoteDir(const std::string& dir);
    // "PWD": the server's working directory, as its 257 reply names it
    // (between the first '"' and its closing one, "" standing for one '"').
    // Any other reply, and a 257 without a quoted name, fails as ReplyError.
    std::string RemoteWorkingDir();
    void DeleteRemoteFile(const std::string& name);
    void SetTransferType(int type);
    void ListRemote(const std::string& mask);
    void RetrieveFile(const std::string& remoteName, const std::string& localPath);
    void ResumeRetrieve(const std::string& remoteName, const std::string& localPath);
    void StoreFile(const std::string& localPath, const std::string& remoteName);
    void ResumeStore(const std::string& localPath, const std::string& remoteName,
                     std::int64_t startPosition);

    // --- events (plain synchronous callbacks, fired from the operation's
    // own stack frame; an exception thrown by a handler ends that operation
    // unless the event's description says otherwise) ------------------------
    std::function<void(const std::string& status)> OnStatus;    // errors ignored
    std::function<void(std::uint16_t errorNumber, const std::string& message)> OnError;
    std::function<void()> OnDisconnect;
    std::function<void(bool& handled)> OnInvalidHost;
    std::function<void()> OnConnect;                            // errors ignored
    std::function<void()> OnTransactionStart;
    std::function<void()> OnTransactionStop;
    std::function<void()> OnPacketRecvd;
    std::function<void()> OnPacketSent;
    std::function<void(bool& handled)> OnAuthenticationNeeded;
    std::function<void(bool& handled)> OnAuthenticationFailed;
    std::function<void(bool& handled, TransType transType)> OnFailure;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace ftp
