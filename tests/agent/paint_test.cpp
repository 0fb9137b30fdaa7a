/*
 * Runs a complete download job in this process and counts the paint events its window receives.
 * The fixture fills the scripted server with small files, writes a job that fetches them by mask,
 * and processes events until the window has closed and the job file is gone. One test hides the
 * window and expects no painting; the other shows it and follows the progress bar.
 */
#include "agent/form/controls.h"
#include "agent/hamrist_main.h"
#include "platform/application.h"
#include "support/agent_sandbox.h"
#include "support/ftp_servers.h"
#include "support/paint_counter.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <memory>
#include <string>

using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

namespace {

// A whole job in this process: the real window (offscreen), the real job
// engine and FTP client, against the scripted server on loopback.
class WindowPaintTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qputenv("XDG_CONFIG_HOME", dir.filePath("config").toLocal8Bit());
        jobPath = dir.filePath("job.ini").toStdString();
        logPath = dir.filePath("transfer.log").toStdString();
        ASSERT_TRUE(QDir().mkpath(dir.filePath("in")));
        ASSERT_TRUE(QDir(server.root()).mkpath("files"));
        // Sizes run from 3000 to 3019 bytes, so no two files are equally long.
        for (int i = 0; i < kFiles; ++i)
            WriteFileBytes(server.rootPath(QStringLiteral("files/f%1.bin").arg(i)), std::string(3000 + i, 'x'));
    }

    void writeJob(bool hidden)
    {
        // One entry, Num=1, covers the 20 files through its mask. The port is the one the server
        // reports, so the job is written anew for each test.
        WriteFileBytes(QString::fromStdString(jobPath),
                       "[FTP]\r\nHost=127.0.0.1\r\nPort=" + std::to_string(server.port()) +
                           "\r\nUserID=u\r\nPassword=p\r\nHideForm=" + (hidden ? "1" : "0") +
                           "\r\n[Files]\r\nType=0\r\nNum=1\r\nFile1=/files/*.bin\r\nDest1=" +
                           dir.filePath("in").toStdString() + "\r\n");
    }

    // Shows the window and runs the event loop until the job is over and
    // the window closed.
    bool runJob(agent::THamristMain& window)
    {
        window.show();
        QElapsedTimer clock;
        clock.start();
        // Waits for the run to end as well as for the window to hide, since a hidden job's window
        // is not visible even while it works.
        while (!(app.terminating() && !window.running() && !window.isVisible()) && clock.elapsed() < 60000)
            app.waitForEvents(20);
        // After a time-out this is false as long as the job file is still there, even for a hidden
        // window.
        return !window.isVisible() && !QFile::exists(QString::fromStdString(jobPath));
    }

    int filesArrived() const { return static_cast<int>(QDir(dir.filePath("in")).entryList(QDir::Files).size()); }

    static constexpr int kFiles = 20;
    QTemporaryDir dir;
    testsupport::ScriptedFtpServer server;
    // The windows are locals of the tests, so they are gone before this object is.
    platform::Application app;
    std::string jobPath;
    std::string logPath;
};

TEST_F(WindowPaintTest, HiddenJobWindowReceivesNoPaintEventDuringTheWholeJob)
{
    writeJob(true);
    agent::THamristMain window(app, {jobPath}, logPath);
    // Attached before the window is shown, so that a paint during show() would count as well.
    testsupport::PaintCounter paints(&window);
    ASSERT_TRUE(runJob(window));
    EXPECT_EQ(filesArrived(), kFiles);
    EXPECT_EQ(paints.total(), 0);
    // The status line still follows the log, unpainted.
    EXPECT_EQ(window.sBar->simpleText().left(5), QStringLiteral("Log: "));
    EXPECT_NE(ReadFileBytes(QString::fromStdString(logPath)).find("Transaction ends..."), std::string::npos);
}

TEST_F(WindowPaintTest, ShownJobWindowPaintsTheLastPercentageOfEachFile)
{
    writeJob(false);
    agent::THamristMain window(app, {jobPath}, logPath);
    testsupport::PaintCounter paints(&window);
    QStringList painted;
    // Notes the bar's text at each of its paints, so the list holds what was drawn, not values set
    // and replaced between two paints.
    paints.onPaint = [&](QWidget* widget) {
        if (widget == window.prBar)
            painted << window.prBar->text();
    };
    ASSERT_TRUE(runJob(window));
    EXPECT_EQ(filesArrived(), kFiles);
    ASSERT_FALSE(painted.isEmpty());
    // The job must not end with the bar's last paint still showing a lower figure.
    EXPECT_EQ(painted.back(), QStringLiteral("100%"));
    EXPECT_GT(paints.of(QStringLiteral("sBar")), 0);
}

} // namespace
