#pragma once

// Launchers for the FTP servers that tests talk to. Each server runs as a
// child process on 127.0.0.1, on a port the system chooses, serves its own
// temporary folder, and is stopped by the destructor.
//
//   ScriptedFtpServer  the project's scripted server (tests/ftpserver/):
//                      replies from a script, records every command, injects
//                      faults. The script format is in tests/ftpserver/README.md.
//   PyFtpdServer       a real server: Debian's pyftpdlib, one user with a
//                      password, active mode towards loopback.

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <string>
#include <vector>

namespace testsupport {

// The interpreter that has Debian's Python packages (pyftpdlib).
inline constexpr const char* kSystemPython = "/usr/bin/python3";

// A command as the scripted server received it: the number of the control
// connection (1 for the first) and the line without its CR LF.
struct RecordedCommand {
    int connection = 0;
    std::string line;
};

class ScriptedFtpServer {
public:
    // Starts the server with the given script (may be empty: a plain server
    // that accepts any user and password). Throws std::runtime_error when the
    // server does not start or rejects the script.
    explicit ScriptedFtpServer(const std::string& script = std::string());
    ~ScriptedFtpServer();
    ScriptedFtpServer(const ScriptedFtpServer&) = delete;
    ScriptedFtpServer& operator=(const ScriptedFtpServer&) = delete;

    int port() const { return port_; }
    std::string host() const { return "127.0.0.1"; }
    // The served folder ("/" on the server) and a path inside it.
    QString root() const;
    QString rootPath(const QString& relative) const;

    // Every command received so far, in order, over all connections.
    std::vector<RecordedCommand> record() const;
    // The command lines alone (of every connection, or of one connection).
    std::vector<std::string> commands() const;
    std::vector<std::string> commands(int connection) const;
    // Number of control connections the server has seen commands on.
    int connectionsWithCommands() const;
    // Waits (polling the record, up to timeoutMs) until a command line equal
    // to line has been received; true when it has.
    bool waitForCommand(const std::string& line, int timeoutMs = 20000) const;

    // Stops the server now (the destructor does it otherwise).
    void stop();

private:
    QTemporaryDir dir_;
    std::unique_ptr<QProcess> process_;
    int port_ = 0;
};

// Where a PyFtpdServer listens and whether it requires TLS.
struct PyFtpdOptions {
    std::string host = "127.0.0.1"; // or "::1"
    QString certFile;               // PEM certificate (and key file): explicit TLS, required
    QString keyFile;
    QString recordFile;             // receives every command line received
};

class PyFtpdServer {
public:
    // Starts pyftpdlib with one user (full rights on a fresh temporary
    // folder). Throws std::runtime_error when it does not start.
    explicit PyFtpdServer(std::string user = "agent", std::string password = "s3cret-pw",
                          const PyFtpdOptions& options = {});
    ~PyFtpdServer();
    PyFtpdServer(const PyFtpdServer&) = delete;
    PyFtpdServer& operator=(const PyFtpdServer&) = delete;

    int port() const { return port_; }
    const std::string& host() const { return host_; }
    const std::string& user() const { return user_; }
    const std::string& password() const { return password_; }
    QString root() const;
    QString rootPath(const QString& relative) const;

    void stop();

private:
    QTemporaryDir dir_;
    std::unique_ptr<QProcess> process_;
    std::string user_;
    std::string password_;
    std::string host_;
    int port_ = 0;
};

} // namespace testsupport
