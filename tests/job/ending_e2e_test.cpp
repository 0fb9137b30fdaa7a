// How a run ends when it cannot go on: re-dial without dial-up information,
// re-dial through the simulated RAS library, the close command (SIGTERM)
// and the Cancel button, in a transfer and in the retry pause.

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

TEST(EndOfRun, RedialWithoutAServiceEndsTheRunAfterOnePause)
{
    // Like many servers, this one lists nothing for a file that is not there.
    testsupport::ScriptedFtpServer server("when LIST missing.bin : data-line total 0\n");
    AgentJob agent;
    agent.write(JobSpec()
                    .server(server.host(), server.port(), "u", "p")
                    .set("DIALUP", "Active", "1")
                    .set("DIALUP", "Service", "  ")
                    .set("Files", "Num", "2")
                    .entry(1, "missing.bin", agent.folder("in"))
                    .entry(2, "never.bin", agent.folder("in")));
    WriteFile(server.rootPath("never.bin").toStdString(), "x");
    const JobRun run = agent.run();

    EXPECT_EQ(run.finished, "1");
    EXPECT_TRUE(run.jobDeleted);
    EXPECT_TRUE(LinesInOrder(run.lines, {"Download [TRANSFER]: missing.bin -> " + agent.path("in") + "/missing.bin (0 bytes)",
                                         "Download [TRANSFER]: *** Failed  550*",
                                         "Re-Dial [TRANSFER]: Could not dial - No dialup information provided !",
                                         "* [TRANSFER]: QUIT"}));
    EXPECT_FALSE(AnyLineContains(run.lines, "Try nr."));
    EXPECT_FALSE(AnyLineContains(run.lines, "never.bin ->"));
    EXPECT_FALSE(Exists(agent.path("in/never.bin")));
}

// The job states no DIALUP Active: it is what the dial-up component answers
// at job load, when another connection with an address is up. That
// connection is gone by the retry, so the job's entry is dialled.
TEST(EndOfRun, RedialThroughTheRasLibraryBeforeTheRetry)
{
    testsupport::ScriptedFtpServer server("when RETR f.bin #1 : data-limit 30000\n");
    const std::string data = BinaryData(80000);
    WriteFile(server.rootPath("f.bin").toStdString(), data);
    AgentJob agent;
    const std::string dialPlan = "entry = Office | 5551234\n"
                                 "dial.event = 0 | 50\n"
                                 "dial.event = 1 | 50\n"
                                 "dial.event = 2 | 50\n"
                                 "dial.event = 8192 | 50\n";
    WriteFile(agent.path("scenario.txt"), dialPlan + "connection = Other | 77 | 10.1.2.3\n");
    agent.sandbox().extraEnvironment().insert("LD_LIBRARY_PATH", SIMRAS_DIR);
    agent.sandbox().extraEnvironment().insert("SIMRAS_SCENARIO", QString::fromStdString(agent.path("scenario.txt")));
    agent.sandbox().extraEnvironment().insert("SIMRAS_RECORD", QString::fromStdString(agent.path("ras.txt")));
    const std::string inbox = agent.folder("in");
    agent.write(JobSpec()
                    .server(server.host(), server.port(), "u", "p")
                    .set("DIALUP", "Service", "office")
                    .set("DIALUP", "User", "bob")
                    .set("DIALUP", "Password", "dial-pw-77")
                    .set("Files", "Num", "1")
                    .entry(1, "f.bin", inbox));
    auto process = agent.start();
    ASSERT_TRUE(WaitForLines(agent, "* [TRANSFER]: Connected to 127.0.0.1"));
    WriteFile(agent.path("scenario.txt"), dialPlan); // the other connection drops
    const JobRun run = agent.finish(*process);

    EXPECT_EQ(run.finished, "1");
    EXPECT_TRUE(ReadFile(inbox + "/f.bin") == data);
    EXPECT_TRUE(LinesInOrder(run.lines, {"Download [TRANSFER]: *** Failed  426*", "Re-Dial [TRANSFER]: Try nr. 1  f.bin",
                                         "Download [TRANSFER]: Try nr. 1  f.bin"}));
    EXPECT_FALSE(AnyLineContains(run.lines, "dial-pw-77"));
    EXPECT_TRUE(LinesInOrder(SplitLines(ReadFile(agent.path("ras.txt"))),
                             {"RasEnumConnectionsA*", "RasGetProjectionInfoA handle=77",
                              "RasGetEntryDialParamsA entry=office",
                              "RasDialA entry=office phone=5551234 callback= user=bob password=(10 chars*"}));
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
        int num = 1;              // entries; only the first is written
    };
    const Case cases[] = {
        {"in a transfer", "when RETR f.bin : data-stall 20000\n", "in", "* [TRANSFER]: Transaction starts...", 2},
        // A destination folder that does not exist makes every attempt fail.
        {"in the retry pause", "", "no/such/folder", "Download [TRANSFER]: *** Failed  *", 1},
        // An entry missing within Num is an empty name to an empty folder,
        // which can never be written: its row fails after the first is done.
        {"in the retry pause of an empty entry", "", "in", "Download [TRANSFER]: *** Failed  *", 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ScriptedFtpServer server(c.script);
        WriteFile(server.rootPath("f.bin").toStdString(), BinaryData(60000));
        AgentJob agent;
        agent.folder("in");
        agent.write(JobSpec()
                        .server(server.host(), server.port(), "u", "p")
                        .set("Files", "Num", std::to_string(c.num))
                        .entry(1, "f.bin", agent.path(c.dest)));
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
        if (c.num == 2) {
            EXPECT_EQ(ReadFile(agent.path("in/f.bin")), ReadFile(server.rootPath("f.bin").toStdString()));
            EXPECT_TRUE(LinesInOrder(run.lines, {"Download [TRANSFER]: f.bin -> " + agent.path("in/f.bin") + " (60000 bytes)",
                                                 "Download [TRANSFER]:  -> / (*",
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
