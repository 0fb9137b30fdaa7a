/*
 * Copies the agent and, if it was built, its SFTP module into a temporary folder and runs it there
 * as a child process. run is start followed by finish; a test that has to act in between calls the
 * two itself and can follow the log with waitForLog. Runs in the same sandbox share its folder,
 * log path and configuration.
 */
#include "support/agent_sandbox.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <stdexcept>

namespace testsupport {

// A file that cannot be opened reads as empty. waitForLog depends on this, since the log may not
// exist yet.
std::string ReadFileBytes(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray data = f.readAll();
    return std::string(data.constData(), static_cast<std::size_t>(data.size()));
}

void WriteFileBytes(const QString& path, const std::string& data)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write " + path.toStdString());
    f.write(data.data(), static_cast<qint64>(data.size()));
}

AgentSandbox::AgentSandbox()
{
    if (!dir_.isValid())
        throw std::runtime_error("no temporary folder");
    QDir().mkpath(configDir());
    const QString target = executable();
    if (!QFile::copy(QStringLiteral(AGENT_EXECUTABLE), target))
        throw std::runtime_error("cannot copy the agent into the sandbox");
    // Adds the owner's execute permission, which start needs, and keeps the others.
    QFile::setPermissions(target, QFile::permissions(target) | QFileDevice::ExeOwner);
    // The SFTP module goes beside it, where the agent looks first.
    const QString module = QStringLiteral(AGENT_SFTP_MODULE);
    // The module is optional: if it was not built, the sandbox simply lacks it.
    if (QFile::exists(module) && !QFile::copy(module, sftpModule()))
        throw std::runtime_error("cannot copy the SFTP module into the sandbox");
}

QString AgentSandbox::sftpModule() const
{
    return path(QFileInfo(QStringLiteral(AGENT_SFTP_MODULE)).fileName());
}

QString AgentSandbox::path(const QString& relative) const
{
    return dir_.filePath(relative);
}

QString AgentSandbox::executable() const
{
    return path("transfer-agent");
}

QProcessEnvironment AgentSandbox::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_CONFIG_HOME", configDir());
    // Without these two the agent cannot reach the desktop of whoever runs the tests.
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    // The test's variables go in last, so they win over the system's and the sandbox's own values.
    const QStringList keys = extra_.keys();
    for (const QString& key : keys)
        env.insert(key, extra_.value(key));
    return env;
}

std::unique_ptr<QProcess> AgentSandbox::start(const QStringList& arguments,
                                              const QString& workingDirectory)
{
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(environment());
    process->setWorkingDirectory(workingDirectory.isEmpty() ? dir() : workingDirectory);
    process->setProgram(executable());
    process->setArguments(arguments);
    process->setProcessChannelMode(QProcess::SeparateChannels);
    process->start();
    if (!process->waitForStarted(10000))
        throw std::runtime_error("the agent did not start");
    return process;
}

AgentResult AgentSandbox::finish(QProcess& process, int timeoutMs)
{
    AgentResult result;
    // After a kill, finished stays false. The second wait lets the process really end before its
    // exit status and output are read.
    result.finished = process.waitForFinished(timeoutMs);
    if (!result.finished) {
        process.kill();
        process.waitForFinished(5000);
    }
    result.exitStatus = process.exitStatus();
    result.exitCode = process.exitCode();
    const QByteArray err = process.readAllStandardError();
    result.standardError.assign(err.constData(), static_cast<std::size_t>(err.size()));
    result.log = readLog();
    return result;
}

AgentResult AgentSandbox::run(const QStringList& arguments, int timeoutMs,
                              const QString& workingDirectory)
{
    auto process = start(arguments, workingDirectory);
    return finish(*process, timeoutMs);
}

bool AgentSandbox::waitForLog(const std::string& text, int timeoutMs) const
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        if (readLog().find(text) != std::string::npos)
            return true;
        QThread::msleep(20);
    }
    // One last look, for text that arrived during the final sleep; it also makes a timeout of 0
    // check once.
    return readLog().find(text) != std::string::npos;
}

} // namespace testsupport
