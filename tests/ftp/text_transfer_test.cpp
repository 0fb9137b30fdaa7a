// Text (TYPE A) transfers: CR LF on the wire, LF in local files; binary
// transfers untouched. The scripted server stores and sends the wire bytes
// as they are, so its files show the wire; pyftpdlib converts line ends in
// ASCII mode as a Unix server does.

#include "ftp/ftp_client.h"

#include "ftp/data_connection.h"
#include "ftp_test_support.h"

#include <gtest/gtest.h>

namespace {

using ftptest::ReadFile;
using ftptest::Std;
using ftptest::WriteFile;

class TextTransferTest : public ftptest::ScriptedClientTest {};

// n lines of every length up to 300 bytes, with the given line end.
std::string Lines(std::size_t n, const std::string& end)
{
    std::string text;
    for (std::size_t line = 0; line < n; ++line)
        text += std::string(line % 300, static_cast<char>('a' + line % 26)) + end;
    return text;
}

std::string Repeat(const std::string& text, std::size_t n)
{
    std::string result;
    for (std::size_t i = 0; i < n; ++i)
        result += text;
    return result;
}

// Every CR LF of the text as LF.
std::string LocalForm(const std::string& wire)
{
    std::string local;
    for (std::size_t i = 0; i < wire.size(); ++i)
        if (!(wire[i] == '\r' && i + 1 < wire.size() && wire[i + 1] == '\n'))
            local.push_back(wire[i]);
    return local;
}

// A CR LF split between the first and second chunk of the data connection,
// and again between the second and third.
std::string SplitPairs()
{
    std::string text = Lines(400, "\r\n");
    text.replace(ftp::kChunkSize - 1, 2, "\r\n");
    text.replace(2 * ftp::kChunkSize - 1, 2, "\r\n");
    return text;
}

struct DownloadCase {
    const char* name;
    int type;
    std::string wire;  // the server's file, sent as it is
    std::string local; // what the local file holds afterwards
};

TEST_F(TextTransferTest, DownloadsWriteLocalLineEnds)
{
    const std::string lines = Lines(700, "\r\n");
    const std::string split = SplitPairs();
    const DownloadCase cases[] = {
        {"CR LF lines", 1, lines, LocalForm(lines)},
        {"LF lines", 1, "a\nb\n", "a\nb\n"},
        {"lone CR and a CR at the end", 1, "a\rb\r\nc\r", "a\rb\nc\r"},
        {"CR LF split between chunks", 1, split, LocalForm(split)},
        {"only line ends", 1, Repeat("\r\n", 20000), std::string(20000, '\n')},
        {"empty", 1, "", ""},
        {"binary untouched", 2, lines, lines},
    };
    serve();
    client().Connect();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(server->rootPath("t.txt"), c.wire);
        WriteFile(local("t.txt"), "old content");
        client().SetTransferType(c.type);
        client().RetrieveFile("t.txt", localPath("t.txt"));
        EXPECT_TRUE(ReadFile(local("t.txt")) == c.local);
        EXPECT_EQ(ReadFile(local("t.txt")).size(), c.local.size());
        // Progress counts the bytes on the wire.
        EXPECT_EQ(client().ReceivedCount(), static_cast<std::int64_t>(c.wire.size()));
        EXPECT_EQ(rec.timeline.back(), "226 Transfer complete.");
        EXPECT_EQ(rec.count("Received " + std::to_string(c.wire.size()) + " Bytes"), 1);
        rec.timeline.clear();
    }
}

struct UploadCase {
    const char* name;
    int type;
    std::string local; // the local file
    std::string wire;  // what the server stores: the bytes sent
};

TEST_F(TextTransferTest, UploadsSendWireLineEnds)
{
    const std::string lfLines = Lines(700, "\n");
    const std::string crlfLines = Lines(700, "\r\n");
    const UploadCase cases[] = {
        {"LF lines", 1, lfLines, crlfLines},
        {"CR LF lines", 1, crlfLines, crlfLines},
        {"mixed, a lone CR and a CR at the end", 1, "a\nb\r\nc\rd\n\r", "a\r\nb\r\nc\rd\r\n\r"},
        {"only line ends", 1, std::string(20000, '\n'), Repeat("\r\n", 20000)},
        {"empty", 1, "", ""},
        {"binary untouched", 2, lfLines, lfLines},
    };
    serve();
    client().Connect();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(local("up.txt"), c.local);
        client().SetTransferType(c.type);
        client().StoreFile(localPath("up.txt"), "");
        EXPECT_TRUE(ReadFile(server->rootPath("up.txt")) == c.wire);
        EXPECT_EQ(ReadFile(server->rootPath("up.txt")).size(), c.wire.size());
        EXPECT_EQ(client().SentCount(), static_cast<std::int64_t>(c.wire.size()));
    }
}

// A new connection starts without conversion until TYPE A is set again.
TEST_F(TextTransferTest, ConversionFollowsTheTypeSet)
{
    serve("when TYPE A #1 : reply 504 Not now.\n");
    WriteFile(server->rootPath("t.txt"), "a\r\n");
    client().Connect();
    client().SetTransferType(2);
    EXPECT_THROW(client().SetTransferType(1), ftp::ReplyError); // refused: still binary
    client().RetrieveFile("t.txt", localPath("t.txt"));
    EXPECT_EQ(ReadFile(local("t.txt")), "a\r\n");
    client().SetTransferType(1);
    client().RetrieveFile("t.txt", localPath("t.txt"));
    EXPECT_EQ(ReadFile(local("t.txt")), "a\n");
    client().Disconnect();
    client().Connect();
    client().RetrieveFile("t.txt", localPath("t.txt"));
    EXPECT_EQ(ReadFile(local("t.txt")), "a\r\n");
}

// Against a server that converts: LF and CR LF files both arrive with LF
// line ends, in both directions.
TEST(TextTransferInterop, LineEndsAgainstPyftpdlib)
{
    platform::Application app;
    testsupport::PyFtpdServer server;
    ftptest::RecordedClient rec(app);
    QTemporaryDir dir;
    rec.target(server.port(), server.user(), server.password());
    ftp::FtpClient& client = *rec.client;
    client.Connect();
    client.SetTransferType(1);
    const std::string lf = Lines(1400, "\n");
    const std::string crlf = Lines(1400, "\r\n");
    for (const std::string* text : {&lf, &crlf}) {
        SCOPED_TRACE(text == &lf ? "LF" : "CR LF");
        WriteFile(server.rootPath("down.txt"), *text);
        client.RetrieveFile("down.txt", Std(dir.filePath("down.txt")));
        EXPECT_TRUE(ReadFile(dir.filePath("down.txt")) == lf);
        EXPECT_EQ(client.ReceivedCount(), static_cast<std::int64_t>(crlf.size())); // CR LF on the wire

        WriteFile(dir.filePath("up.txt"), *text);
        client.StoreFile(Std(dir.filePath("up.txt")), "");
        EXPECT_TRUE(ReadFile(server.rootPath("up.txt")) == lf);
        EXPECT_EQ(client.SentCount(), static_cast<std::int64_t>(crlf.size()));
    }
}

} // namespace
