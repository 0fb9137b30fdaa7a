// How a run of the built agent ends when the user stops it: the close
// command (SIGTERM) and the Cancel button, in a transfer and in the real
// retry pause. Re-dial before a retry is tested in process
// (transfer_driver_test.cpp).

#include "e2e_support.h"
#include "agent/hamrist_main.h"
#include "platform/application.h"
#include "support/ftp_servers.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QPushButton>
#include <QThread>
#include <QTimer>

using namespace jobtest;

namespace {

// Polls the log until a line matching the expectation (as in LinesInOrder)
// has been written count times.
bool WaitForLines(const AgentJob& agent, const std::string& expected, std::size_t count = 1, int timeoutMs = 60000)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        if (CountLines(SplitLines(ReadFile(agent.path("transfer.log"))), expected) >= count)
            return true;
        QThread::msleep(20);
    }
    return false;
}

// The close command arrives while the run is busy: the run winds down as
// for a cancel, writes Finished=1 and the job file is deleted.
TEST(EndOfRun, CloseCommandInATransferAndInTheRetryPause)
{
    struct Case {
        const char* name;
        std::string script;
        std::string dest;         // relative to the sandbox
        std::string waitFor;      // the log line after which the command comes
        std::size_t occurrences;
        std::string second = {}; // a second entry's file; empty: none
    };
    const Case cases[] = {
        {"in a transfer", "when RETR f.bin : data-stall 20000\n", "in", "* [TRANSFER]: Transaction starts...", 2},
        // A destination folder that does not exist makes every attempt fail.
        {"in the retry pause", "", "no/such/folder", "Download [TRANSFER]: *** Failed  *", 1},
        // A file that the server does not hold: its row fails after the
        // first is done.
        {"in the retry pause of a second row", "", "in", "Download [TRANSFER]: *** Failed  *", 1, "missing.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ScriptedFtpServer server(c.script);
        WriteFile(server.rootPath("f.bin").toStdString(), BinaryData(60000));
        AgentJob agent;
        agent.folder("in");
        JobSpec job;
        job.server(server.host(), server.port(), "u", "p")
            .set("Files", "Num", c.second.empty() ? "1" : "2")
            .entry(1, "f.bin", agent.path(c.dest));
        if (!c.second.empty())
            job.entry(2, c.second, agent.path(c.dest));
        agent.write(job);
        auto process = agent.start();
        ASSERT_TRUE(WaitForLines(agent, c.waitFor, c.occurrences));
        process->terminate(); // SIGTERM
        const JobRun run = agent.finish(*process, 30000);

        ASSERT_TRUE(run.result.finished);
        EXPECT_EQ(run.result.exitStatus, QProcess::NormalExit);
        EXPECT_EQ(run.result.exitCode, 0);
        EXPECT_EQ(run.finished, "1");
        EXPECT_TRUE(run.jobDeleted);
        EXPECT_EQ(CountLines(run.lines, "Download [TRANSFER]: *** Failed  *"), 1u);
        EXPECT_FALSE(AnyLineContains(run.lines, "Try nr."));
        EXPECT_FALSE(AnyLineContains(run.lines, "Transfer error"));
        EXPECT_FALSE(Exists(agent.path("no")));
        if (!c.second.empty()) {
            EXPECT_EQ(ReadFile(agent.path("in/f.bin")), ReadFile(server.rootPath("f.bin").toStdString()));
            EXPECT_TRUE(LinesInOrder(run.lines, {"Download [TRANSFER]: f.bin -> " + agent.path("in/f.bin") + " (60000 bytes)",
                                                 "Download [TRANSFER]: " + c.second + " -> *",
                                                 "Download [TRANSFER]: *** Failed  *"}));
        }
    }
}

// The Cancel button of the real window, in this process.
TEST(EndOfRun, CancelInATransferAndInTheRetryPause)
{
    struct Case {
        const char* name;
        std::string script;
        std::string clickAfter;
        std::size_t occurrences;
    };
    const Case cases[] = {
        {"in a transfer", "when RETR f.bin : data-stall 20000\n", "* [TRANSFER]: Transaction starts...", 2},
        {"in the retry pause", "when RETR f.bin : reply 550 Not now.\n", "Download [TRANSFER]: *** Failed  550 Not now.", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ScriptedFtpServer server(c.script);
        WriteFile(server.rootPath("f.bin").toStdString(), BinaryData(60000));
        AgentJob agent;
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(agent.folder("config")));
        agent.write(JobSpec()
                        .server(server.host(), server.port(), "u", "p")
                        .set("Files", "Num", "1")
                        .entry(1, "f.bin", agent.folder("in")));
        const std::string logPath = agent.path("transfer.log");

        platform::Application app;
        agent::THamristMain window(app, {agent.jobPath()}, logPath);
        bool clicked = false;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (!clicked && CountLines(SplitLines(ReadFile(logPath)), c.clickAfter) >= c.occurrences) {
                clicked = true;
                window.Button1->click();
            }
        });
        watch.start(20);
        window.show();
        QElapsedTimer clock;
        clock.start();
        while (Exists(agent.jobPath()) && clock.elapsed() < 60000)
            app.waitForEvents(50);
        watch.stop();

        ASSERT_TRUE(clicked);
        EXPECT_FALSE(Exists(agent.jobPath()));
        EXPECT_EQ(agent.finished(), "1");
        const auto lines = SplitLines(ReadFile(logPath));
        EXPECT_TRUE(LinesInOrder(lines, {"Download [TRANSFER]: f.bin -> " + agent.path("in") + "/f.bin (60000 bytes)",
                                         "       [TRANSFER]: Transfer canceled by user !"}));
        EXPECT_EQ(CountLines(lines, "Download [TRANSFER]: *** Failed  *"), 1u);
        EXPECT_FALSE(AnyLineContains(lines, "Try nr."));
        EXPECT_FALSE(AnyLineContains(lines, "Transfer error"));
    }
}

} // namespace
