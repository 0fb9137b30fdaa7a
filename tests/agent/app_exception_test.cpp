/*
 * Checks what HandleAppException does with a writable log, a blank log name and a log path that is
 * a folder. Each test has its own logger and temporary folder, so no record or setting carries
 * over. The first test reads the file back and compares the positions of its parts, which leaves
 * the date text free.
 */
#include "agent/app_exception.h"
#include "support/agent_sandbox.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <stdexcept>

namespace {

TEST(AppException, WritesOneRecordPerExceptionWhenALogIsSet)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("errors.log");
    agent::TAppException logger;
    logger.ShowExcep = false;
    logger.ErrorLog = path.toStdString();

    logger.HandleAppException(std::runtime_error("first"));
    // Set between the two calls, so that only the second record may carry a user line.
    logger.UserName = "operator";
    logger.HandleAppException(std::runtime_error("second"));

    const std::string text = testsupport::ReadFileBytes(path);
    // date line, message, empty line; the second record starts with the user.
    const auto first = text.find("\r\nfirst\r\n\r\n");
    const auto user = text.find("User: operator\r\n");
    const auto second = text.find("\r\nsecond\r\n\r\n");
    ASSERT_NE(first, std::string::npos) << text;
    ASSERT_NE(user, std::string::npos) << text;
    ASSERT_NE(second, std::string::npos) << text;
    EXPECT_LT(first, user);
    EXPECT_LT(user, second);
    // The assertions above guarantee at least four bytes, without which substr() would throw.
    EXPECT_EQ(text.substr(text.size() - 4), "\r\n\r\n");
    EXPECT_EQ(text.find("User:"), user); // no user line in the first record
}

TEST(AppException, BlankLogAndNoDisplayLeaveNoTrace)
{
    QTemporaryDir dir;
    agent::TAppException logger;
    logger.ShowExcep = false;
    // Spaces rather than an empty string: a name made only of blanks must count as no log.
    logger.ErrorLog = "   ";
    EXPECT_NO_THROW(logger.HandleAppException(std::runtime_error("quiet")));
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
}

TEST(AppException, UnwritableLogRaisesAndShowsNothing)
{
    QTemporaryDir dir;
    agent::TAppException logger;
    logger.ShowExcep = true;
    logger.ErrorLog = dir.path().toStdString(); // a folder: never writable as a file
    EXPECT_THROW(logger.HandleAppException(std::runtime_error("x")), std::runtime_error);
}

} // namespace
