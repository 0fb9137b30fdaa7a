#pragma once

// The SSH servers that the SFTP tests talk to, each on 127.0.0.1 on a port
// of its own, with its own keys and folders in a temporary folder, stopped
// by the destructor.
//
//   Sshd            OpenSSH's sshd (internal-sftp) with its own
//                   configuration; as root it logs in a throwaway account
//                   (created here, removed again) with a key or a password.
//   FaultSftpServer asyncssh's SFTP server that drops, refuses or stalls
//                   (tests/sftp/sftp_fault_server.py).

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <string>

namespace sftptest {

// A key pair made by ssh-keygen (ed25519).
struct KeyPair {
    std::string privateKey; // path
    std::string publicKey;  // path
    std::string passphrase; // empty: none
};
KeyPair MakeKey(const QString& folder, const QString& name, const std::string& passphrase = {});

// "SHA256:..." of a public key file, as ssh-keygen prints it.
std::string Fingerprint(const std::string& publicKeyPath);

// The public key line of a file ("ssh-ed25519 AAAA... comment").
std::string PublicKeyLine(const std::string& publicKeyPath);

// A known_hosts line for host:port and the key ("[host]:port key" unless
// the port is 22); hashed with ssh-keygen -H when asked.
std::string KnownHostsLine(const std::string& host, int port, const std::string& publicKeyPath,
                           bool hashed = false);

class Sshd {
public:
    // Starts sshd. Throws std::runtime_error when it cannot.
    Sshd();
    ~Sshd();
    Sshd(const Sshd&) = delete;
    Sshd& operator=(const Sshd&) = delete;

    int port() const { return port_; }
    std::string host() const { return "127.0.0.1"; }
    // The login: a throwaway account when running as root, else the
    // current user (who has no password this server can check).
    const std::string& user() const { return user_; }
    const std::string& password() const { return password_; }
    bool passwordLogin() const { return !password_.empty(); }
    const KeyPair& key() const { return key_; }
    const KeyPair& passphraseKey() const { return passphraseKey_; }
    const std::string& hostPublicKey() const { return hostPublicKey_; }
    // Whether it also listens on ::1 (when the machine has IPv6 loopback).
    bool ipv6() const { return ipv6_; }

    // The account's home: the folder a session starts in.
    QString home() const;
    QString homePath(const QString& relative) const;
    // Writes a file in the home, owned by the account.
    void putFile(const QString& relative, const std::string& data) const;
    void makeDir(const QString& relative) const;
    // A scratch folder of the test's own (local files, known_hosts).
    QString scratch(const QString& relative = QString()) const;

    // sshd's log so far (LogLevel DEBUG1).
    std::string log() const;
    // Waits (up to 20 s) until the log holds the text; true when it does.
    bool waitForLog(const std::string& text) const;

private:
    void createAccount();
    void removeAccount();

    QTemporaryDir dir_;
    std::unique_ptr<QProcess> process_;
    int port_ = 0;
    std::string user_;
    std::string password_;
    bool ownAccount_ = false;
    bool ipv6_ = false;
    unsigned uid_ = 0;
    unsigned gid_ = 0;
    KeyPair key_;
    KeyPair passphraseKey_;
    std::string hostPublicKey_;
};

class FaultSftpServer {
public:
    // Starts the server with a fault ("none", "drop-read:N", ...). The host
    // key file is made when it does not exist; port 0 lets the system choose.
    explicit FaultSftpServer(const std::string& fault, const QString& hostKey = QString(), int port = 0);
    ~FaultSftpServer();
    FaultSftpServer(const FaultSftpServer&) = delete;
    FaultSftpServer& operator=(const FaultSftpServer&) = delete;

    int port() const { return port_; }
    std::string host() const { return "127.0.0.1"; }
    std::string user() const { return "agent"; }
    std::string password() const { return "fault-pw"; }
    std::string hostPublicKey() const;
    QString hostKey() const { return hostKey_; }
    const KeyPair& clientKey() const { return client_; }
    QString root() const;
    QString rootPath(const QString& relative) const;
    QString scratch(const QString& relative = QString()) const;
    // The authentication requests the server saw, one "method user" a line.
    std::string authLog() const;
    void stop();

private:
    QTemporaryDir dir_;
    std::unique_ptr<QProcess> process_;
    QString hostKey_;
    KeyPair client_;
    int port_ = 0;
};

} // namespace sftptest
