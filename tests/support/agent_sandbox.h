#pragma once

// Runs the built transfer-agent from a private temporary folder, so that
// every test gets its own transfer.log (it lies beside the executable) and
// its own configuration folder (XDG_CONFIG_HOME, where DORozod.ini lives).

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <string>

namespace testsupport {

std::string ReadFileBytes(const QString& path);
void WriteFileBytes(const QString& path, const std::string& data);

struct AgentResult {
    int exitCode = -1;
    bool finished = false;      // false: killed after the time limit
    QProcess::ExitStatus exitStatus = QProcess::NormalExit;
    std::string log;            // transfer.log after the run
    std::string standardError;
};

class AgentSandbox {
public:
    AgentSandbox();

    // Absolute path of a file inside the sandbox folder.
    QString path(const QString& relative) const;
    QString dir() const { return dir_.path(); }
    QString executable() const;
    // The copy of the SFTP module beside the agent's.
    QString sftpModule() const;
    QString logPath() const { return path("transfer.log"); }
    QString configDir() const { return path("config"); }
    std::string readLog() const { return ReadFileBytes(logPath()); }

    // The environment a run gets: offscreen platform, the sandbox's
    // configuration folder, plus what the test adds.
    QProcessEnvironment environment() const;
    QProcessEnvironment& extraEnvironment() { return extra_; }

    // Runs the agent to its end (or kills it after timeoutMs).
    AgentResult run(const QStringList& arguments, int timeoutMs = 60000,
                    const QString& workingDirectory = QString());

    // Starts the agent and returns at once; the caller waits or signals.
    std::unique_ptr<QProcess> start(const QStringList& arguments,
                                    const QString& workingDirectory = QString());
    // Waits for a started agent and collects its result.
    AgentResult finish(QProcess& process, int timeoutMs = 60000);

    // Waits (polling the file, up to timeoutMs) until the log holds text.
    bool waitForLog(const std::string& text, int timeoutMs) const;

private:
    QTemporaryDir dir_;
    QProcessEnvironment extra_;
};

} // namespace testsupport
