/*
 * Checks what a log write leaves in the file and in the status sink, how the log's path is chosen,
 * and the texts of file errors. The write tests work on real files in a temporary folder of their
 * own. The path test feeds hand-built LogPlaceFacts to ChooseLogPlace, so its expected paths do
 * not depend on the machine, while CurrentLogPlaceFacts is checked against the running process.
 */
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
    // Only the end of each entry gets CR LF: an empty entry becomes a bare line end, and a line
    // feed inside the text stays as it is.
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
    // The sink has the line although the write threw, so the status must go out before the error
    // leaves WriteLog.
    EXPECT_EQ(shown, "Log: lost line");
}

TEST(TransferLog, FactsNameTheExecutablesFolder)
{
    const platform::LogPlaceFacts facts = platform::CurrentLogPlaceFacts();
    EXPECT_EQ(facts.executableDir, QCoreApplication::applicationDirPath().toStdString());
}

// One row of the path table; name only labels a failure, and an empty folderToCreate means that no
// folder has to be made first.
struct PlaceCase {
    const char* name;
    platform::LogPlaceFacts facts;
    std::string path;
    std::string folderToCreate;
};

TEST(TransferLog, PlaceFollowsVariableThenWritableFolderThenStateFolder)
{
    const auto facts = [](bool writable, std::string explicitPath, std::string stateHome, std::string home,
                          bool installed = false) {
        // Filled by position, so the order must match the fields of LogPlaceFacts; installed comes
        // third here but last in the lambda, where it can default to false.
        return platform::LogPlaceFacts{"/opt/agent",          writable,        installed,
                                       std::move(explicitPath), std::move(stateHome), std::move(home),
                                       "/run/job"};
    };
    // The explicit path wins, and a relative one is joined to /run/job. Next comes the
    // executable's folder if it is writable and not installed. After that an absolute state home
    // is used, or else .local/state under the home. With neither, the executable's folder is taken
    // even though it is unwritable. For example, state home "state" with home "/home/u" is skipped
    // as relative and gives /home/u/.local/state/transfer-agent.
    const std::vector<PlaceCase> cases = {
        {"writable folder", facts(true, "", "/var/state", "/home/u"), "/opt/agent/transfer.log", ""},
        {"unwritable, default state home", facts(false, "", "", "/home/u"),
         "/home/u/.local/state/transfer-agent/transfer.log", "/home/u/.local/state/transfer-agent"},
        {"home with a trailing slash", facts(false, "", "", "/home/u/"),
         "/home/u/.local/state/transfer-agent/transfer.log", "/home/u/.local/state/transfer-agent"},
        {"unwritable, XDG_STATE_HOME", facts(false, "", "/var/state", "/home/u"),
         "/var/state/transfer-agent/transfer.log", "/var/state/transfer-agent"},
        {"relative XDG_STATE_HOME is ignored", facts(false, "", "state", "/home/u"),
         "/home/u/.local/state/transfer-agent/transfer.log", "/home/u/.local/state/transfer-agent"},
        {"variable wins over a writable folder", facts(true, "/srv/log/agent.log", "", "/home/u"),
         "/srv/log/agent.log", ""},
        {"variable wins over the state folder", facts(false, "/srv/log/agent.log", "/var/state", "/home/u"),
         "/srv/log/agent.log", ""},
        {"relative variable counts from the current folder", facts(false, "logs/a.log", "", "/home/u"),
         "/run/job/logs/a.log", ""},
        {"no home and no state home", facts(false, "", "", ""), "/opt/agent/transfer.log", ""},
        {"installed and writable (root)", facts(true, "", "", "/root", true),
         "/root/.local/state/transfer-agent/transfer.log", "/root/.local/state/transfer-agent"},
        {"installed, variable set", facts(true, "/var/log/agent.log", "", "/root", true), "/var/log/agent.log", ""},
    };
    for (const PlaceCase& c : cases) {
        const platform::LogPlace place = platform::ChooseLogPlace(c.facts);
        EXPECT_EQ(place.path, c.path) << c.name;
        EXPECT_EQ(place.folderToCreate, c.folderToCreate) << c.name;
    }
}

TEST(FileError, MessagesFollowTheErrorNumber)
{
    EXPECT_STREQ(platform::FileError(ENOENT).what(), "File not found");
    EXPECT_STREQ(platform::FileError(EACCES).what(), "File access denied");
    EXPECT_STREQ(platform::FileError(ENOSPC).what(), "Disk full");
    // EIO has no wording of its own and falls back to its number, which is built from the macro
    // because its value belongs to the platform.
    EXPECT_EQ(platform::FileErrorText(EIO), "I/O error " + std::to_string(EIO));
}

} // namespace
