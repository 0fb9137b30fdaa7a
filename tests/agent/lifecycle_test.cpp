/*
 * Drives the agent's main window through whole runs: normal end, failing steps, close, cancel and
 * the choice of language. The fixture swaps the steps of a run for recorders that append to one
 * list, so a test can compare which steps ran and in what order, while the window, log and job
 * file are real. A test calls makeWindow(), overrides single steps if it must, shows the window
 * and then lets runUntilClosed() process events until the run is over.
 */
#include "agent/form/multi_lang.h"
#include "agent/hamrist_main.h"
#include "platform/application.h"
#include "platform/ini_file.h"
#include "support/agent_sandbox.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <stdexcept>

using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

namespace {

// A window with its own log file and job file, and doubles for the run's
// calls into the job engine and the FTP client.
class LifecycleTest : public ::testing::Test {
protected:
    // Runs before any application object exists, so settings looked up through XDG_CONFIG_HOME
    // stay in the temporary folder. Neither file is created here; each test decides whether there
    // is a job.
    void SetUp() override
    {
        qputenv("XDG_CONFIG_HOME", dir.filePath("config").toLocal8Bit());
        jobPath = dir.filePath("job.ini").toStdString();
        logPath = dir.filePath("transfer.log").toStdString();
    }

    // A fresh application object and window for each run.
    void makeWindow(std::vector<std::string> arguments)
    {
        calls.clear();
        // The old window was built on the old application object, so it has to go before that
        // object is replaced.
        window.reset();
        appObject = std::make_unique<platform::Application>();
        window = std::make_unique<agent::THamristMain>(app(), std::move(arguments), logPath);
        auto& steps = window->runSteps();
        steps.loadJob = [this] { calls.push_back("load"); };
        steps.runTransfers = [this] { calls.push_back("run"); };
        steps.disconnect = [this] {
            // Records whether Cancelled was already set at the moment of the call, which lets the
            // expected lists pin that order too.
            calls.push_back(window->state().Cancelled ? "disconnect(cancelled)" : "disconnect");
        };
        // Reads the field at each call, so a test can change the connection state while the window
        // lives.
        steps.controlConnected = [this] { return connected; };
        steps.abortTransfer = [this] {
            // Recorded before the throw, so a failing abort still shows in the list.
            calls.push_back("abort");
            if (abortThrows)
                throw std::runtime_error("abort failed");
        };
    }

    // Runs the event loop until the window has closed (the job file is then
    // gone) or the time is up.
    bool runUntilClosed(int timeoutMs = 20000)
    {
        QElapsedTimer clock;
        clock.start();
        while (!closed() && clock.elapsed() < timeoutMs)
            app().waitForEvents(20);
        // Asked once more after the loop, so a time-out gives false and a close in the last slice
        // still counts.
        return closed();
    }
    // Terminating alone is not enough: a step that processes events itself can still be on the
    // stack by then, as in the test that closes during the run.
    bool closed() const { return appObject->terminating() && !window->running() && !window->isVisible(); }

    platform::Application& app() { return *appObject; }

    QTemporaryDir dir;
    // Declared before window and therefore destroyed after it.
    std::unique_ptr<platform::Application> appObject;
    std::string jobPath;
    std::string logPath;
    std::unique_ptr<agent::THamristMain> window;
    std::vector<std::string> calls;
    bool connected = false;
    bool abortThrows = false;
};

TEST_F(LifecycleTest, RunStepCallsItsStepsInOrderThenClosesAndDeletesTheJob)
{
    WriteFileBytes(QString::fromStdString(jobPath), "[FTP]\r\nHost=example\r\n");
    makeWindow({jobPath});
    window->show();
    ASSERT_TRUE(runUntilClosed());
    // Even an undisturbed run has Cancelled set by the time it disconnects, so the flag does not
    // prove that a user cancelled.
    EXPECT_EQ(calls, (std::vector<std::string>{"load", "run", "disconnect(cancelled)"}));
    EXPECT_TRUE(window->state().Cancelled);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(jobPath)));
    EXPECT_EQ(window->state().Lists, nullptr);
    EXPECT_NE(ReadFileBytes(QString::fromStdString(logPath)).find(" [TRANSFER]: Connected to "),
              std::string::npos);
}

TEST_F(LifecycleTest, ErrorsOfTheRunStepBecomeLogLinesAndTheWindowStillCloses)
{
    // A failed load skips both the transfers and the disconnect; a failed transfer still
    // disconnects.
    struct Case {
        bool loadFails;
        bool runFails;
        std::vector<std::string> calls;
        const char* line;
    } cases[] = {
        {true, false, {"load"}, " [TRANSFER]: Connect error: Connection Failed\r\n"},
        {false, true, {"load", "run", "disconnect(cancelled)"}, " [TRANSFER]: Transfer error: Range check error\r\n"},
    };
    for (const auto& c : cases) {
        // The log goes so that a line from the previous case cannot satisfy the search; the job
        // file is written anew because the previous run deleted it.
        QFile::remove(QString::fromStdString(logPath));
        WriteFileBytes(QString::fromStdString(jobPath), "[FTP]\r\n");
        makeWindow({jobPath});
        if (c.loadFails)
            window->runSteps().loadJob = [this] {
                calls.push_back("load");
                throw std::runtime_error("Connection Failed");
            };
        if (c.runFails)
            window->runSteps().runTransfers = [this] {
                calls.push_back("run");
                throw std::runtime_error("Range check error");
            };
        window->show();
        ASSERT_TRUE(runUntilClosed());
        EXPECT_EQ(calls, c.calls);
        const std::string log = ReadFileBytes(QString::fromStdString(logPath));
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        // Compares two truth values: the "Connected to" line must be missing exactly when the load
        // failed.
        EXPECT_EQ(log.find("Connected to") == std::string::npos, c.loadFails) << log;
        EXPECT_FALSE(QFile::exists(QString::fromStdString(jobPath)));
        window.reset();
    }
}

TEST_F(LifecycleTest, WithoutAJobFileNothingRunsAndNothingIsDeleted)
{
    const std::string missing = dir.filePath("missing.ini").toStdString();
    // No argument, a path without a file, a folder and an empty string; none of them names a job.
    const std::vector<std::vector<std::string>> argumentSets = {{}, {missing}, {dir.path().toStdString()}, {""}};
    for (const auto& arguments : argumentSets) {
        makeWindow(arguments);
        window->show();
        // Looked at before the event loop runs: the closing timer is already armed, the other one
        // is not.
        EXPECT_FALSE(window->Timer1.enabled());
        EXPECT_TRUE(window->Halta.enabled());
        ASSERT_TRUE(runUntilClosed());
        EXPECT_TRUE(calls.empty());
        EXPECT_TRUE(QDir(dir.path()).exists());
        EXPECT_FALSE(QFile::exists(QString::fromStdString(missing)));
        window.reset();
    }
}

TEST_F(LifecycleTest, CloseDuringTheRunWindsTheRunDownBeforeTheJobFileGoes)
{
    WriteFileBytes(QString::fromStdString(jobPath), "[FTP]\r\nFinished=0\r\n");
    makeWindow({jobPath});
    connected = true;
    bool listsAliveAtEnd = false;
    // This step processes events itself, so the close requested after 300 ms arrives nested inside
    // it. The step then sees the application terminating while it is still running, and the lists
    // and the client must still exist for it to finish its work.
    window->runSteps().runTransfers = [this, &listsAliveAtEnd] {
        calls.push_back("run");
        // A long transfer: waits until the application terminates.
        while (!app().terminating())
            app().waitForEvents(50);
        listsAliveAtEnd = window->state().Lists != nullptr && window->ftpClient() != nullptr;
        platform::IniFile(jobPath).WriteInteger("FTP", "Finished", 1);
    };
    window->show();
    QTimer::singleShot(300, window.get(), [this] { window->close(); });
    ASSERT_TRUE(runUntilClosed());
    EXPECT_EQ(calls, (std::vector<std::string>{"load", "run", "abort", "disconnect(cancelled)"}));
    EXPECT_TRUE(listsAliveAtEnd);
    // Deleted after the driver's last write, not re-created by it.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(jobPath)));
}

TEST_F(LifecycleTest, UnwritableLogStillEndsTheRun)
{
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(logPath))); // a folder: no line can be written
    WriteFileBytes(QString::fromStdString(jobPath), "[FTP]\r\n");
    makeWindow({jobPath});
    std::vector<std::string> hooked;
    window->runSteps().loadJob = [] { throw std::runtime_error("Connection Failed"); };
    window->show();
    // Set before the event loop runs, so that errors raised during the run land in the list. At
    // least one must arrive, and the window must close all the same.
    app().setExceptionHook([&](const std::exception& e) { hooked.push_back(e.what()); });
    ASSERT_TRUE(runUntilClosed());
    EXPECT_FALSE(QFile::exists(QString::fromStdString(jobPath)));
    EXPECT_FALSE(hooked.empty());
}

TEST_F(LifecycleTest, CancelLogsAbortsOnlyWhileConnectedAndClosesOnce)
{
    makeWindow({});
    window->show();
    // The first click finds no connection and must not abort. The second does abort, and its
    // exception must not keep the window from closing; hence one "abort" for two clicks.
    connected = false;
    window->Button1->click();
    connected = true;
    abortThrows = true;
    window->Button1->click();
    EXPECT_TRUE(window->state().Cancelled);
    EXPECT_EQ(calls, std::vector<std::string>{"abort"});
    EXPECT_TRUE(window->Halta.enabled());
    ASSERT_TRUE(runUntilClosed());
    const std::string line = "       [TRANSFER]: Transfer canceled by user !\r\n";
    const std::string log = ReadFileBytes(QString::fromStdString(logPath));
    // Compares the very start of the log, so nothing may stand before or between the two lines,
    // one for each click.
    EXPECT_EQ(log.substr(0, 2 * line.size()), line + line);
}

TEST(LanguageArgument, OnlyNumbersFromOneTo255StartingWithADigitCount)
{
    // 1 and 255 are the ends of the accepted range. "01" is refused although its value would be 1,
    // so a leading zero matters.
    struct Case {
        const char* text;
        std::optional<int> value;
    } cases[] = {{"1", 1}, {"2", 2}, {"255", 255}, {"0", std::nullopt}, {"01", std::nullopt},
                 {"x1", std::nullopt}, {"1x", std::nullopt}, {"300", std::nullopt}, {"", std::nullopt}};
    for (const auto& c : cases)
        EXPECT_EQ(agent::ParseLanguageArgument(c.text), c.value) << c.text;
}

TEST_F(LifecycleTest, LanguageArgumentSelectsTheWindowTexts)
{
    struct Case {
        const char* argument;
        // "2" is well formed, yet the texts stay at the default, as they do for the malformed "01"
        // and "1x".
        const char* label1;
    } cases[] = {{"1", "FTP Þjónn:"}, {"01", "Host:"}, {"1x", "Host:"}, {"2", "Host:"}};
    for (const auto& c : cases) {
        // The empty first argument stands where the job path goes; the language comes second.
        makeWindow({"", c.argument});
        EXPECT_EQ(window->Label1->text(), QString::fromUtf8(c.label1)) << c.argument;
        window.reset();
    }
}

} // namespace
