// What the transfer driver asks of the client about the session itself:
// where the server stands (PWD), the date of each listed file, and a
// session that a 421 or a 530 after the login ends on this side too.

#include "ftp/ftp_client.h"

#include "ftp_test_support.h"
#include "support/ftp_servers.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>

namespace {

using ftptest::Std;
using ftptest::WriteFile;
using testsupport::ScriptedFtpServer;
using Lines = std::vector<std::string>;

// The message, code and command of the ReplyError that f throws.
struct Refusal {
    std::string line;
    int code = 0;
    std::string command;
};
template <typename F>
std::optional<Refusal> RefusalOf(F&& f)
{
    try {
        f();
    } catch (const ftp::ReplyError& e) {
        return Refusal{e.what(), e.code(), std::string(ftp::CommandName(e.command()))};
    }
    return std::nullopt;
}

TEST(RemoteWorkingDir, TheQuotedNameOfA257OrTheReplyAsError)
{
    struct Case {
        const char* name;
        std::string script;
        std::string directory; // when it succeeds
        std::string error;     // when it fails: the reply line
    };
    const Case cases[] = {
        {"the server's answer", "", "/pub", ""},
        {"doubled quotes", "when PWD : reply 257 \"/a \"\"b\"\" c\" is current.", "/a \"b\" c", ""},
        {"nothing after the name", "when PWD : reply 257 \"/x\"", "/x", ""},
        {"empty name", "when PWD : reply 257 \"\" odd.", "", ""},
        {"several lines", "when PWD : reply 257-\"/m\" is it ; reply 257 end", "/m", ""},
        {"refused", "when PWD : reply 502 Command not implemented.", "", "502 Command not implemented."},
        {"no quoted name", "when PWD : reply 257 /pub is current.", "", "257 /pub is current."},
        {"unclosed quote", "when PWD : reply 257 \"/pub is current.", "", "257 \"/pub is current."},
        {"another positive reply", "when PWD : reply 250 \"/pub\"", "", "250 \"/pub\""},
        {"intermediate reply", "when PWD : reply 350 \"/pub\"", "", "350 \"/pub\""},
    };
    platform::Application app;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedFtpServer server(c.script);
        QDir().mkpath(server.rootPath("pub"));
        ftptest::RecordedClient rec(app);
        rec.target(server.port());
        rec.client->Connect();
        rec.client->ChangeRemoteDir("pub");
        std::string directory;
        const auto refusal = RefusalOf([&] { directory = rec.client->RemoteWorkingDir(); });
        if (c.error.empty()) {
            EXPECT_FALSE(refusal.has_value());
            EXPECT_EQ(directory, c.directory);
        } else {
            ASSERT_TRUE(refusal.has_value());
            EXPECT_EQ(refusal->line, c.error);
            EXPECT_EQ(refusal->code, std::stoi(c.error.substr(0, 3)));
            EXPECT_EQ(refusal->command, "PWD");
        }
        // Reported like every command; no failure event; the session goes on.
        const auto statuses = rec.statuses();
        EXPECT_NE(std::find(statuses.begin(), statuses.end(), "PWD"), statuses.end());
        EXPECT_EQ(std::count_if(rec.timeline.begin(), rec.timeline.end(),
                                [](const std::string& e) { return e.rfind("@failure", 0) == 0; }),
                  0);
        EXPECT_TRUE(rec.client->ControlConnected());
        EXPECT_EQ(server.commands().back(), "PWD");
    }
}

TEST(ListedFileDates, ParallelToNamesAndSizesAndRenewedByEachListing)
{
    platform::Application app;
    ScriptedFtpServer server("when LIST #1 : data-line -rw-r--r-- 1 o g 5 Dec  5 09:07 a.txt ; "
                             "data-line drwxr-xr-x 2 o g 4096 Jan 01 12:00 sub ; "
                             "data-line -rw-r--r-- 1 o g 7 Jan 15  2023 b c.txt\n"
                             "when LIST #2 : data-line 12-16-26  02:57PM  100 d.txt\n");
    ftptest::RecordedClient rec(app);
    rec.target(server.port());
    rec.client->Connect();
    rec.client->ListRemote("");
    EXPECT_EQ(rec.client->ListedFileNames(), (Lines{"a.txt", "b c.txt"}));
    EXPECT_EQ(rec.client->ListedFileSizes(), (Lines{"5", "7"}));
    EXPECT_EQ(rec.client->ListedFileDates(), (Lines{"Dec  5 09:07", "Jan 15  2023"}));
    // The style stays Unix for this connection: the date-first line is no
    // entry, and the lists are empty again.
    rec.client->ListRemote("");
    EXPECT_EQ(rec.client->ListedFileNames(), Lines{});
    EXPECT_EQ(rec.client->ListedFileDates(), Lines{});
}

// The server (or a proxy in front of it) keeps the connection open after
// the reply: the client closes it, reports the close as every close, fails
// with the reply line, and the next Connect logs in again.
TEST(SessionLoss, A421OrA530AfterTheLoginClosesTheConnection)
{
    struct Case {
        const char* name;
        std::string script;
        std::function<void(ftp::FtpClient&, const std::string& folder)> operation;
        std::string reply;
        std::string command;
    };
    const Case cases[] = {
        {"421 to CWD", "when CWD : reply 421 Timeout.", [](auto& c, auto&) { c.ChangeRemoteDir("/"); },
         "421 Timeout.", "CWD"},
        {"421 to TYPE", "when TYPE : reply 421 Timeout.", [](auto& c, auto&) { c.SetTransferType(2); },
         "421 Timeout.", "TYPE"},
        {"421 to DELE", "when DELE : reply 421 Timeout.", [](auto& c, auto&) { c.DeleteRemoteFile("a.txt"); },
         "421 Timeout.", "DELE"},
        {"421 to PWD", "when PWD : reply 421 Timeout.", [](auto& c, auto&) { c.RemoteWorkingDir(); },
         "421 Timeout.", "PWD"},
        {"421 to PORT", "when PORT : reply 421 Timeout.", [](auto& c, auto&) { c.ListRemote(""); },
         "421 Timeout.", "PORT"},
        {"421 instead of a transfer's final reply", "when RETR : data-limit 2 ; final 421 Server going down.",
         [](auto& c, auto& d) { c.RetrieveFile("a.txt", d + "/a.txt"); }, "421 Server going down.", "RETR"},
        {"530 to TYPE after the login", "when TYPE : reply 530 Not logged in.",
         [](auto& c, auto&) { c.SetTransferType(1); }, "530 Not logged in.", "TYPE"},
        {"530 to RETR after the login", "when RETR : reply 530 Not logged in.",
         [](auto& c, auto& d) { c.RetrieveFile("a.txt", d + "/a.txt"); }, "530 Not logged in.", "RETR"},
    };
    platform::Application app;
    QTemporaryDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedFtpServer server(c.script);
        WriteFile(server.rootPath("a.txt"), "hello");
        ftptest::RecordedClient rec(app);
        rec.target(server.port());
        rec.client->Connect();
        const auto refusal = RefusalOf([&] { c.operation(*rec.client, Std(dir.path())); });
        ASSERT_TRUE(refusal.has_value());
        EXPECT_EQ(refusal->line, c.reply);
        EXPECT_EQ(refusal->command, c.command);
        EXPECT_FALSE(rec.client->ControlConnected());
        // The reply, then the close as every close is reported.
        const auto at = std::find(rec.timeline.begin(), rec.timeline.end(), c.reply);
        ASSERT_NE(at, rec.timeline.end());
        const Lines after(at + 1, std::min(at + 3, rec.timeline.end()));
        EXPECT_EQ(after, (Lines{"Request Close Socket", "@disconnect"}));
        EXPECT_EQ(rec.count("@disconnect"), 1);
        // A new login on a new connection.
        rec.client->Connect();
        EXPECT_TRUE(rec.client->ControlConnected());
        EXPECT_EQ(server.connectionsWithCommands(), 2);
    }
}

// A 530 before the login has succeeded is the login's own answer; a 421
// greeting is no reply to a command: neither closes the connection early.
TEST(SessionLoss, RepliesBeforeTheLoginKeepTheirOwnPath)
{
    platform::Application app;
    {
        ScriptedFtpServer server("user alice right");
        ftptest::RecordedClient rec(app);
        rec.target(server.port(), "alice", "wrong");
        EXPECT_THROW(rec.client->Connect(), ftp::ReplyError);
        EXPECT_EQ(server.commands(), (Lines{"USER alice", "PASS wrong", "QUIT"}));
    }
    {
        ScriptedFtpServer server("greeting 421 Busy, but try anyway.");
        ftptest::RecordedClient rec(app);
        rec.target(server.port());
        rec.client->Connect();
        EXPECT_TRUE(rec.client->ControlConnected());
        EXPECT_EQ(server.commands(), (Lines{"USER alice", "PASS secret"}));
    }
}

} // namespace
