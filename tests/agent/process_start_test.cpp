// The built agent from its first instruction on: close signals at any
// moment of the start-up (also while the language box waits for an
// answer), a display that cannot be reached, and what reaches standard
// error.

#include "support/agent_sandbox.h"
#include "support/ftp_servers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QThread>

#include <csignal>
#include <functional>
#include <string>

#if defined(AGENT_HAVE_XCB)
#include <xcb/xcb.h>

#include <cstdlib>
#endif

using testsupport::AgentSandbox;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

namespace {

std::string procFile(qint64 pid, const char* name)
{
    return ReadFileBytes(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
}

// Whether the process has a handler of its own for SIGTERM: the SigCgt mask
// in /proc/<pid>/status.
bool catchesSigterm(qint64 pid)
{
    const std::string status = procFile(pid, "status");
    const std::size_t at = status.find("SigCgt:");
    if (at == std::string::npos)
        return false;
    const unsigned long long mask = std::stoull(status.substr(at + 7), nullptr, 16);
    return (mask >> (SIGTERM - 1)) & 1;
}

// Whether the process has loaded a Qt platform plugin: the Qt application
// object is being built.
bool loadsItsPlatform(qint64 pid)
{
    return procFile(pid, "maps").find("/platforms/libq") != std::string::npos;
}

// Polls until ready() holds, the process has ended, or a generous bound has
// passed; says whether ready() held.
bool waitUntil(QProcess& process, const std::function<bool()>& ready)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 30000 && process.state() == QProcess::Running) {
        if (ready())
            return true;
        QThread::usleep(200);
    }
    return false;
}

// A job that waits for a server which takes the connection but never
// greets, with a connection time-out longer than any test: only a close
// ends it.
class WaitingJob {
public:
    explicit WaitingJob(AgentSandbox& sandbox) : path_(sandbox.path("job.ini"))
    {
        if (!silent_.listen(QHostAddress::LocalHost))
            throw std::runtime_error("no loopback port");
        WriteFileBytes(path_, "[FTP]\r\nHost=127.0.0.1\r\nPort=" + std::to_string(silent_.serverPort()) +
                                  "\r\nUserID=u\r\nPassword=p\r\nTimeOut=3600000\r\n");
    }
    const QString& path() const { return path_; }

private:
    QTcpServer silent_;
    QString path_;
};

struct SignalCase {
    const char* moment;
    std::function<bool(QProcess&)> reached;
    int delayMs;
    int signal;
};

// Starts the agent on a waiting job, sends the signal delayMs after the
// moment is reached, and checks that the close ran: exit code 0, the job
// file deleted.
void ExpectCleanCloseOnSignal(AgentSandbox& sandbox, const SignalCase& c, const QStringList& extraArguments = {})
{
    const std::string name = std::string(c.moment) + " + " + std::to_string(c.delayMs) + " ms, signal " +
                             std::to_string(c.signal);
    WaitingJob job(sandbox);
    auto process = sandbox.start(QStringList{job.path()} + extraArguments);
    EXPECT_TRUE(waitUntil(*process, [&] { return c.reached(*process); })) << name << ": moment never reached";
    if (c.delayMs > 0)
        QThread::msleep(static_cast<unsigned long>(c.delayMs));
    ASSERT_EQ(::kill(static_cast<pid_t>(process->processId()), c.signal), 0) << name;
    const auto result = sandbox.finish(*process, 30000);
    EXPECT_TRUE(result.finished) << name << ": the signal did not end the agent";
    EXPECT_EQ(result.exitStatus, QProcess::NormalExit) << name << ": " << result.standardError;
    EXPECT_EQ(result.exitCode, 0) << name;
    EXPECT_FALSE(QFile::exists(job.path())) << name;
}

TEST(AgentStart, CloseSignalAtAnyMomentOfTheStartEndsTheAgentCleanly)
{
    AgentSandbox sandbox;
    const auto handlers = [](QProcess& p) { return catchesSigterm(p.processId()); };
    const auto platform = [](QProcess& p) { return loadsItsPlatform(p.processId()); };
    const SignalCase cases[] = {
        {"handlers in place", handlers, 0, SIGTERM},
        {"platform loading", platform, 0, SIGINT},
        {"platform loading", platform, 1, SIGTERM},
        {"platform loading", platform, 3, SIGINT},
        {"platform loading", platform, 10, SIGTERM},
        {"platform loading", platform, 30, SIGINT},
        {"platform loading", platform, 100, SIGTERM},
        {"platform loading", platform, 300, SIGINT},
    };
    for (const SignalCase& c : cases)
        ExpectCleanCloseOnSignal(sandbox, c);
}

TEST(AgentStart, CloseSignalAfterTheLanguageBoxWithoutADisplay)
{
    // Without a display the box is its text on standard error.
    AgentSandbox sandbox;
    const auto boxText = [](QProcess& p) {
        p.setReadChannel(QProcess::StandardError);
        p.waitForReadyRead(1);
        return p.peek(4096).contains("number of available languages.");
    };
    for (const SignalCase& c : {SignalCase{"box text", boxText, 0, SIGTERM}, SignalCase{"box text", boxText, 50, SIGINT}})
        ExpectCleanCloseOnSignal(sandbox, c, {"2"});
}

TEST(AgentStart, UnreachableDisplayFallsBackToOffscreenAndTheJobRuns)
{
    // A display number with no server behind it.
    int number = 77;
    while (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)))
        ++number;

    testsupport::PyFtpdServer server;
    WriteFileBytes(server.rootPath("data.bin"), std::string(5000, 'd'));
    AgentSandbox sandbox;
    const QString inbox = sandbox.path("inbox");
    ASSERT_TRUE(QDir().mkpath(inbox));
    const QString job = sandbox.path("job.ini");
    WriteFileBytes(job, "[FTP]\r\nHost=127.0.0.1\r\nPort=" + std::to_string(server.port()) + "\r\nUserID=" +
                            server.user() + "\r\nPassword=" + server.password() +
                            "\r\n[Files]\r\nType=0\r\nNum=1\r\nFile1=/data.bin\r\nDest1=" + inbox.toStdString() +
                            "\r\n");
    const QString link = sandbox.path("job-link.ini");
    ASSERT_EQ(::link(job.toLocal8Bit().constData(), link.toLocal8Bit().constData()), 0);

    // Nobody chose a platform; the session names a display that is not there.
    QProcess process;
    QProcessEnvironment env = sandbox.environment();
    env.remove("QT_QPA_PLATFORM");
    env.insert("DISPLAY", QStringLiteral(":%1").arg(number));
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(sandbox.dir());
    process.setProgram(sandbox.executable());
    process.setArguments({job});
    process.start();
    ASSERT_TRUE(process.waitForStarted(10000));
    const auto result = sandbox.finish(process, 60000);
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitStatus, QProcess::NormalExit);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_FALSE(QFile::exists(job));
    EXPECT_NE(ReadFileBytes(link).find("Finished=1"), std::string::npos) << ReadFileBytes(link);
    EXPECT_EQ(ReadFileBytes(inbox + "/data.bin"), std::string(5000, 'd'));
    EXPECT_EQ(result.standardError, "");
}

TEST(AgentStart, StandardErrorCarriesOnlyTheAgentsOwnTexts)
{
    // A headless session as cron or ssh gives it: no runtime folder, so Qt
    // has something to warn about.
    AgentSandbox sandbox;
    sandbox.extraEnvironment().insert("XDG_RUNTIME_DIR", "");
    const struct {
        QStringList arguments;
        std::string standardError;
    } cases[] = {
        {{}, ""},
        {{sandbox.path("missing.ini"), "2"}, "Value must not be higher than\nnumber of available languages.\n"},
    };
    for (const auto& c : cases) {
        const auto result = sandbox.run(c.arguments, 30000);
        ASSERT_TRUE(result.finished);
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.standardError, c.standardError);
    }
}

#if defined(AGENT_HAVE_XCB)

// Whether the X server shows a window: only the agent talks to this
// server, and its window is not shown before the language box is answered,
// so a mapped top-level window is the box. One connection serves every
// look (a connection per look could fill the server's client table).
class XServerWatch {
public:
    XServerWatch() : c_(xcb_connect(nullptr, nullptr)) {}
    ~XServerWatch() { xcb_disconnect(c_); }

    bool showsAWindow() const
    {
        if (xcb_connection_has_error(c_))
            return false;
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, root), nullptr);
        bool shown = false;
        if (tree) {
            const xcb_window_t* children = xcb_query_tree_children(tree);
            for (int i = 0; i < xcb_query_tree_children_length(tree) && !shown; ++i) {
                xcb_get_window_attributes_reply_t* attributes =
                    xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, children[i]), nullptr);
                shown = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
                std::free(attributes);
            }
            std::free(tree);
        }
        return shown;
    }

private:
    xcb_connection_t* c_;
};

// Runs on a real X server only (agent.process.x11 starts one with xvfb-run).
TEST(X11AgentStart, CloseSignalWhileTheLanguageBoxWaitsClosesTheBoxAndTheAgent)
{
    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty())
        GTEST_SKIP() << "needs an X server";
    AgentSandbox sandbox;
    sandbox.extraEnvironment().insert("DISPLAY", QString::fromLocal8Bit(display));
    sandbox.extraEnvironment().insert("QT_QPA_PLATFORM", "xcb");
    XServerWatch server;
    const auto box = [&server](QProcess&) { return server.showsAWindow(); };
    for (const SignalCase& c : {SignalCase{"language box", box, 0, SIGTERM}, SignalCase{"language box", box, 200, SIGINT}})
        ExpectCleanCloseOnSignal(sandbox, c, {"2"});
}

#endif

} // namespace
