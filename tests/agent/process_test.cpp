// The built agent as another program starts it: arguments, exit code, the
// job file's deletion, the log it leaves, and the close command (SIGTERM).

#include "support/agent_sandbox.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using testsupport::AgentSandbox;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

namespace {

// Splits at CRLF and drops the separators: "a\r\nb\r\n" gives {"a", "b"} with no empty last line,
// and an empty log gives no lines. Text after the last CRLF still counts as a line, so a
// half-written ending shows up in the line counts below.
std::vector<std::string> logLines(const std::string& log)
{
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < log.size()) {
        const std::size_t end = log.find("\r\n", pos);
        if (end == std::string::npos) {
            lines.push_back(log.substr(pos));
            break;
        }
        lines.push_back(log.substr(pos, end - pos));
        pos = end + 2;
    }
    return lines;
}

// The length test has to come first: with a shorter text the unsigned subtraction would wrap round
// to a huge position.
bool endsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A loopback port that nobody listens on.
quint16 refusingPort()
{
    // Listening without naming a port lets the system pick a free one. Closing the probe frees it
    // again, so a later connection to it is refused. 0 means that listening failed.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost))
        return 0;
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

// A job whose connection is refused at once: it loads, fails and ends.
std::string refusedJob()
{
    return "[FTP]\r\nHost=127.0.0.1\r\nPort=" + std::to_string(refusingPort()) +
           "\r\nUserID=someone\r\nPassword=secret-word\r\n[Files]\r\nType=0\r\nNum=0\r\n";
}

// What is at path itself (a link is not followed): 0 for nothing.
mode_t entryType(const QString& path)
{
    // lstat describes a symlink itself, and the mask strips the permission bits, so the result
    // compares directly with S_IFDIR, S_IFIFO and the like.
    struct stat st {};
    return ::lstat(path.toLocal8Bit().constData(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

TEST(AgentProcess, WithoutAJobItClosesAtOnceAndOnlyTheClientReleaseIsLogged)
{
    AgentSandbox sandbox;
    const QString folder = sandbox.path("a-folder");
    QDir().mkpath(folder);
    // Four ways of giving no job: no argument, a path where nothing exists, a folder, and an empty
    // argument.
    const QStringList argumentSets[] = {{}, {sandbox.path("missing.ini")}, {folder}, {""}};
    for (const QStringList& arguments : argumentSets) {
        // The log of the previous run goes first, so that the count of one line below speaks of
        // this run alone.
        QFile::remove(sandbox.logPath());
        const auto result = sandbox.run(arguments, 30000);
        ASSERT_TRUE(result.finished) << arguments.join(" ").toStdString();
        EXPECT_EQ(result.exitStatus, QProcess::NormalExit);
        EXPECT_EQ(result.exitCode, 0);
        const auto lines = logLines(result.log);
        // An assertion, because lines[0] is read next.
        ASSERT_EQ(lines.size(), 1u) << result.log;
        // The beginning of the line is left open; the comparison covers its ending.
        EXPECT_TRUE(endsWith(lines[0], " [TRANSFER]: Disconnected by peer !")) << lines[0];
        EXPECT_TRUE(QDir(folder).exists());
        EXPECT_FALSE(QFile::exists(sandbox.path("missing.ini")));
    }
}

TEST(AgentProcess, RefusedConnectionIsLoggedTwiceAndTheJobFileIsDeleted)
{
    AgentSandbox sandbox;
    const quint16 port = refusingPort();
    // refusingPort answers 0 when it could not listen, and the test would then say nothing about a
    // refused connection.
    ASSERT_NE(port, 0);

    const QString job = sandbox.path("job.ini");
    WriteFileBytes(job, "[FTP]\r\nHost=127.0.0.1\r\nPort=" + std::to_string(port) +
                            "\r\nUserID=someone\r\nPassword=secret-word\r\n"
                            "[Files]\r\nType=0\r\nNum=0\r\n");
    // A hard link is a second name for the same file. When the agent deletes job.ini, the content
    // it wrote there stays readable here. This holds as long as the agent writes into the existing
    // file; a new file put in its place would leave the link with the old text.
    const QString link = sandbox.path("job-link.ini");
    ASSERT_EQ(::link(job.toLocal8Bit().constData(), link.toLocal8Bit().constData()), 0);

    const auto result = sandbox.run({job}, 60000);
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_FALSE(QFile::exists(job));
    // The job written above has no such key, so the agent must have added it before the deletion.
    EXPECT_NE(ReadFileBytes(link).find("Finished=0"), std::string::npos);

    const auto lines = logLines(result.log);
    // Three debug lines plus two connection errors make the minimum of five. Further lines are
    // allowed, so the errors are counted wherever they stand.
    ASSERT_GE(lines.size(), 5u) << result.log;
    EXPECT_EQ(lines[0], "Debug: 127.0.0.1");
    EXPECT_EQ(lines[1], "Debug: someone");
    EXPECT_EQ(lines[2], "Debug: " + std::to_string(port));
    int connectErrors = 0;
    for (const auto& line : lines) {
        if (endsWith(line, " [TRANSFER]: Connect error: Connection Failed"))
            ++connectErrors;
        EXPECT_EQ(line.find("Connected to"), std::string::npos) << line;
    }
    EXPECT_EQ(connectErrors, 2) << result.log;
    // The log shows the host, the user and the port, but the password must not get into it.
    EXPECT_EQ(result.log.find("secret-word"), std::string::npos);
}

TEST(AgentProcess, AJobPathSpelledLikeAToolkitOptionIsTheJob)
{
    AgentSandbox sandbox;
    for (const char* name : {"-reverse", "-style", "-platform"}) {
        SCOPED_TRACE(name);
        const QString job = sandbox.path(name);
        WriteFileBytes(job, refusedJob());
        QFile::remove(sandbox.logPath());
        // The bare name is passed, not the full path, because only then does the argument begin
        // with a dash. The sandbox folder goes along as third argument, since the file of that
        // name lies there.
        const auto result = sandbox.run({name}, 60000, sandbox.path(""));
        ASSERT_TRUE(result.finished);
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_FALSE(QFile::exists(job));
        // With the deletion above, this shows that the argument was taken as a job path: the job
        // was loaded and its connection tried.
        EXPECT_NE(result.log.find("[TRANSFER]: Connect error: Connection Failed"), std::string::npos)
            << result.log;
    }
}

TEST(AgentProcess, OnlyARegularJobFileOrALinkToOneIsRunAndDeleted)
{
    AgentSandbox sandbox;
    const QString target = sandbox.path("target.ini");
    WriteFileBytes(target, refusedJob());
    const QString fifo = sandbox.path("fifo.ini");
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here. An
    // agent that opened it so would hang until the time limit.
    ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    const QString loop = sandbox.path("loop.ini");
    // The link names itself, so following it can never reach a file.
    ASSERT_EQ(::symlink("loop.ini", loop.toLocal8Bit().constData()), 0);
    const QString link = sandbox.path("link.ini");
    ASSERT_EQ(::symlink("target.ini", link.toLocal8Bit().constData()), 0);
    const QString folder = sandbox.path("folder.ini");
    ASSERT_TRUE(QDir().mkpath(folder));
    // A device node: one of our own with /dev/null's numbers where we may
    // make one; else the real /dev/null, but only when we cannot delete
    // anything in /dev. Without either the case is left out.
    QString device = sandbox.path("device.ini");
    if (::mknod(device.toLocal8Bit().constData(), S_IFCHR | 0600, makedev(1, 3)) != 0)
        device = ::access("/dev", W_OK) != 0 ? QStringLiteral("/dev/null") : QString();

    // One path given to the agent: whether a job should run from it, and the file type, as
    // entryType reports it, that should remain afterwards.
    struct Case {
        const char* name;
        QString path;
        bool runs;
        mode_t after; // what is left at the path
    } const cases[] = {
        {"a missing file", sandbox.path("missing.ini"), false, 0},
        {"a folder", folder, false, S_IFDIR},
        {"a FIFO", fifo, false, S_IFIFO},
        {"a character device", device, false, S_IFCHR},
        {"a symlink loop", loop, false, S_IFLNK},
        {"a symlink to a job file", link, true, 0},
        {"a job file", target, true, 0},
    };
    // The order matters: the symlink case needs target.ini to exist, and the last case deletes it.
    // By then the file already carries the result of the run through the link, and it must still
    // run as a job.
    for (const Case& c : cases) {
        // An empty path marks the device case as impossible on this machine; it is reported and
        // skipped.
        if (c.path.isEmpty()) {
            std::fprintf(stderr, "left out: %s (no device node may be made here)\n", c.name);
            continue;
        }
        QFile::remove(sandbox.logPath());
        const auto result = sandbox.run({c.path}, 30000);
        // An expectation instead of an assertion, so that one blocked case does not hide the
        // results of the others.
        EXPECT_TRUE(result.finished) << c.name << " blocked the agent";
        EXPECT_EQ(result.exitStatus, QProcess::NormalExit) << c.name;
        EXPECT_EQ(result.exitCode, 0) << c.name;
        EXPECT_EQ(entryType(c.path), c.after) << c.name;
        // Both sides are booleans: a connection error must be in the log exactly when the case is
        // meant to run.
        EXPECT_EQ(result.log.find("Connect error") != std::string::npos, c.runs) << c.name << ": " << result.log;
        if (c.path == link) {
            // The job was read and written through the link, which alone went.
            EXPECT_NE(ReadFileBytes(target).find("Finished=0"), std::string::npos);
        }
    }
}

TEST(AgentProcess, LanguageNumberWithoutSuchALanguageShowsTheBoxAndGoesOn)
{
    AgentSandbox sandbox;
    // The job file does not exist, so after the message the agent has nothing to run and should
    // end by itself.
    const auto result = sandbox.run({sandbox.path("none.ini"), "2"}, 30000);
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_NE(result.standardError.find("Value must not be higher than"), std::string::npos)
        << result.standardError;
    EXPECT_NE(result.standardError.find("number of available languages."), std::string::npos);
}

TEST(AgentProcess, CloseCommandDuringARunEndsItCleanly)
{
    AgentSandbox sandbox;
    // A server that takes the connection but never greets: the run waits.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    const QString job = sandbox.path("job.ini");
    WriteFileBytes(job, "[FTP]\r\nHost=127.0.0.1\r\nPort=" + std::to_string(silent.serverPort()) +
                            "\r\nUserID=u\r\nPassword=p\r\n");
    auto process = sandbox.start({job});
    ASSERT_TRUE(sandbox.waitForLog("Debug: u", 30000)) << sandbox.readLog();
    // The user line is written before the connection is made; the pause gives the agent time to
    // get into its wait for the greeting.
    QThread::msleep(300);
    ASSERT_EQ(::kill(static_cast<pid_t>(process->processId()), SIGTERM), 0);
    const auto result = sandbox.finish(*process, 30000);
    ASSERT_TRUE(result.finished);
    // Qt reports a process killed by a signal as CrashExit, so a normal exit shows that the agent
    // handled SIGTERM itself.
    EXPECT_EQ(result.exitStatus, QProcess::NormalExit);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_FALSE(QFile::exists(job));
    // The reason after the colon is left open; what counts is that the interrupted connection was
    // logged as an error.
    EXPECT_NE(result.log.find(" [TRANSFER]: Connect error: "), std::string::npos) << result.log;
}

} // namespace
