/*
 * Launches two Python FTP servers as child processes, one driven by a script from the test and one
 * with a user and password, each with its root in a temporary folder. Both constructors end in
 * StartServerProcess, which blocks until the program reports its port. The scripted server's
 * record file leads back to the test: record parses it afresh on each call, and the other queries
 * filter the result. Stopping a server leaves its folder in place, so files and record can still
 * be read.
 */
#include "support/ftp_servers.h"

#include "support/child_process.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <stdexcept>

namespace testsupport {

namespace {

// Applies separately to the launch and to the wait for the READY line, so a failing start can take
// about twice as long.
constexpr int kStartTimeoutMs = 30000;

QString ServerScript(const char* name)
{
    return QStringLiteral(AGENT_TESTS_DIR) + QStringLiteral("/ftpserver/") + QString::fromLatin1(name);
}

// Starts the Python program and waits for its "READY <port>" line; returns
// the port. Anything else on standard output (or an early exit) is an error
// whose text includes what the program said.
int StartServerProcess(QProcess& process, const QStringList& arguments, const QString& errorLog)
{
    process.setProgram(QString::fromLatin1(kSystemPython));
    // The -u switch turns off Python's output buffering; otherwise the READY line could stay in
    // the buffer until the time is up.
    process.setArguments(QStringList{QStringLiteral("-u")} + arguments);
    // Standard error goes to a file, which keeps it out of the READY line and lets the exception
    // below quote it.
    process.setStandardErrorFile(errorLog);
    process.start();
    if (!process.waitForStarted(kStartTimeoutMs))
        throw std::runtime_error("cannot start " + std::string(kSystemPython));

    QByteArray output;
    QElapsedTimer timer;
    timer.start();
    while (!output.contains('\n') && timer.elapsed() < kStartTimeoutMs) {
        // Waiting in steps of 200 ms lets the loop notice an early exit long before the time
        // limit.
        if (!process.waitForReadyRead(200) && process.state() == QProcess::NotRunning)
            break;
        output += process.readAllStandardOutput();
    }
    // Without a newline, indexOf gives -1 and left returns nothing, so an unfinished line ends in
    // the error below. A line "READY 40213" gives port 40213.
    const QByteArray line = output.left(output.indexOf('\n')).trimmed();
    if (line.startsWith("READY ")) {
        bool ok = false;
        const int port = line.mid(6).toInt(&ok);
        if (ok && port > 0)
            return port;
    }
    QFile err(errorLog);
    err.open(QIODevice::ReadOnly);
    throw std::runtime_error("FTP server did not start: " + output.toStdString() + " " +
                             err.readAll().toStdString());
}

} // namespace

// --- ScriptedFtpServer ------------------------------------------------------

ScriptedFtpServer::ScriptedFtpServer(const std::string& script)
{
    if (!dir_.isValid())
        throw std::runtime_error("no temporary folder for the FTP server");
    QDir().mkpath(dir_.filePath("root"));
    QFile file(dir_.filePath("script.txt"));
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write the FTP server script");
    file.write(script.data(), static_cast<qint64>(script.size()));
    // Closed before the launch, so that the server finds the whole script on disk.
    file.close();

    process_ = std::make_unique<QProcess>();
    port_ = StartServerProcess(*process_,
                               {ServerScript("ftpserver.py"), "--root", root(), "--script",
                                dir_.filePath("script.txt"), "--record", dir_.filePath("record.txt")},
                               dir_.filePath("server.err"));
}

ScriptedFtpServer::~ScriptedFtpServer()
{
    stop();
}

// Can be called ahead of the destructor: process_ is empty afterwards and a second call does
// nothing.
void ScriptedFtpServer::stop()
{
    StopChildProcess(process_);
}

QString ScriptedFtpServer::root() const
{
    return dir_.filePath("root");
}

QString ScriptedFtpServer::rootPath(const QString& relative) const
{
    return QDir(root()).filePath(relative);
}

// Each line is a connection number, a blank and the command: "2 USER anna" gives connection 2 and
// "USER anna". Lines without a number in front, such as the empty piece after the last newline,
// are skipped. A file that cannot be opened gives an empty list.
std::vector<RecordedCommand> ScriptedFtpServer::record() const
{
    std::vector<RecordedCommand> result;
    QFile file(dir_.filePath("record.txt"));
    if (!file.open(QIODevice::ReadOnly))
        return result;
    const QByteArray data = file.readAll();
    for (const QByteArray& line : data.split('\n')) {
        const int blank = line.indexOf(' ');
        if (blank <= 0)
            continue;
        RecordedCommand command;
        command.connection = line.left(blank).toInt();
        command.line = line.mid(blank + 1).toStdString();
        result.push_back(std::move(command));
    }
    return result;
}

std::vector<std::string> ScriptedFtpServer::commands() const
{
    std::vector<std::string> result;
    for (auto& command : record())
        result.push_back(command.line);
    return result;
}

std::vector<std::string> ScriptedFtpServer::commands(int connection) const
{
    std::vector<std::string> result;
    for (auto& command : record())
        if (command.connection == connection)
            result.push_back(command.line);
    return result;
}

// Returns the highest connection number in the record, or 0 if there is none: commands on
// connections 1 and 3 give 3.
int ScriptedFtpServer::connectionsWithCommands() const
{
    int highest = 0;
    for (auto& command : record())
        highest = std::max(highest, command.connection);
    return highest;
}

// The whole line must match. The record is read before the clock is checked, so a timeout of 0
// still looks once.
bool ScriptedFtpServer::waitForCommand(const std::string& line, int timeoutMs) const
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        for (auto& command : record())
            if (command.line == line)
                return true;
        if (timer.elapsed() >= timeoutMs)
            return false;
        QThread::msleep(20);
    }
}

// --- PyFtpdServer -----------------------------------------------------------

PyFtpdServer::PyFtpdServer(std::string user, std::string password, const PyFtpdOptions& options)
    : user_(std::move(user)), password_(std::move(password)), host_(options.host)
{
    if (!dir_.isValid())
        throw std::runtime_error("no temporary folder for the FTP server");
    QDir().mkpath(dir_.filePath("root"));
    // The password reaches the server through its environment, not its
    // command line, so that it does not show in the process list.
    process_ = std::make_unique<QProcess>();
    // Starts from the system's environment because the one set here replaces it entirely for the
    // child.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("FTP_TEST_PASSWORD", QString::fromStdString(password_));
    process_->setProcessEnvironment(env);
    QStringList arguments{ServerScript("pyftpd_server.py"), "--root", root(), "--user",
                          QString::fromStdString(user_), "--host", QString::fromStdString(host_)};
    // The two options go together: a test that sets certFile has to set keyFile as well.
    if (!options.certFile.isEmpty())
        arguments << "--certfile" << options.certFile << "--keyfile" << options.keyFile;
    if (!options.recordFile.isEmpty())
        arguments << "--record" << options.recordFile;
    port_ = StartServerProcess(*process_, arguments, dir_.filePath("server.err"));
}

PyFtpdServer::~PyFtpdServer()
{
    stop();
}

void PyFtpdServer::stop()
{
    StopChildProcess(process_);
}

QString PyFtpdServer::root() const
{
    return dir_.filePath("root");
}

QString PyFtpdServer::rootPath(const QString& relative) const
{
    return QDir(root()).filePath(relative);
}

} // namespace testsupport
