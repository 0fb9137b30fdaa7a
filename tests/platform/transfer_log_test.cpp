#include "platform/file_error.h"
#include "platform/transfer_log.h"
#include "support/agent_sandbox.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

using testsupport::ReadFileBytes;

namespace {

TEST(TransferLog, CreatesThenAppendsLinesEndedByCrLf)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("transfer.log");
    platform::TransferLog log(path.toStdString());
    std::vector<std::string> shown;
    log.setStatusSink([&](const std::string& s) { shown.push_back(s); });

    log.WriteLog("first");
    EXPECT_EQ(ReadFileBytes(path), "first\r\n");
    log.WriteLog("");
    log.WriteLog("two\nlines");
    EXPECT_EQ(ReadFileBytes(path), "first\r\n\r\ntwo\nlines\r\n");
    EXPECT_EQ(shown, (std::vector<std::string>{"Log: first", "Log: ", "Log: two\nlines"}));
}

TEST(TransferLog, UnwritableLogRaisesAfterTheStatusLine)
{
    QTemporaryDir dir;
    // A folder where the log should be: no user, root included, can append to it.
    const QString path = dir.filePath("transfer.log");
    ASSERT_TRUE(QDir().mkpath(path));
    platform::TransferLog log(path.toStdString());
    std::string shown;
    log.setStatusSink([&](const std::string& s) { shown = s; });

    EXPECT_THROW(log.WriteLog("lost line"), platform::FileError);
    EXPECT_EQ(shown, "Log: lost line");
}

TEST(TransferLog, DefaultPathLiesBesideTheExecutable)
{
    const std::string path = platform::TransferLog::DefaultPath();
    EXPECT_EQ(path, QDir(QCoreApplication::applicationDirPath()).filePath("transfer.log").toStdString());
}

TEST(FileError, MessagesFollowTheErrorNumber)
{
    EXPECT_STREQ(platform::FileError(ENOENT).what(), "File not found");
    EXPECT_STREQ(platform::FileError(EACCES).what(), "File access denied");
    EXPECT_STREQ(platform::FileError(ENOSPC).what(), "Disk full");
    EXPECT_EQ(platform::FileErrorText(EIO), "I/O error " + std::to_string(EIO));
}

} // namespace
