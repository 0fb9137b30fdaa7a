// Interoperability with a real server (pyftpdlib) in active mode: list,
// retrieve, resume-retrieve, store, append, delete.

#include "ftp/ftp_client.h"

#include "ftp_test_support.h"
#include "support/ftp_servers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using ftptest::ReadFile;
using ftptest::Std;
using ftptest::TestData;
using ftptest::WriteFile;
using Lines = std::vector<std::string>;

// Members are destroyed in reverse order, so the client in rec goes while app and server still
// exist. Each test gets a new fixture, hence its own server and local folder.
class InteropTest : public ::testing::Test {
protected:
    InteropTest()
    {
        rec.target(server.port(), server.user(), server.password());
        QDir().mkpath(server.rootPath("incoming"));
        // The files are put straight into the server's folder on disk, so the setup doesn't depend
        // on the uploads under test.
        WriteFile(server.rootPath("incoming/a.txt"), "alpha\r\n");
        WriteFile(server.rootPath("incoming/b.bin"), big);
        WriteFile(server.rootPath("incoming/README"), "no dot");
        // A directory whose name matches "*.txt": a listing has to leave it out by its kind, as
        // the name alone would let it through.
        QDir().mkpath(server.rootPath("incoming/sub.txt"));
        client().Connect();
        client().ChangeRemoteDir("/incoming");
        client().SetTransferType(2);
    }

    ftp::FtpClient& client() { return *rec.client; }
    std::string local(const char* name) const { return Std(dir.filePath(name)); }

    // Random bytes include CR and LF, so any line-end conversion during a transfer would change
    // the content.
    const std::string big = TestData(3'000'000, 11);
    QTemporaryDir dir;
    platform::Application app;
    testsupport::PyFtpdServer server;
    ftptest::RecordedClient rec{app};
};

TEST_F(InteropTest, ListsPlainFilesThatMatch)
{
    client().ListRemote("");
    EXPECT_EQ(client().ListedFileNames(), (Lines{"README", "a.txt", "b.bin"}));
    // Sizes are texts in the same order as the names: "no dot" has 6 bytes, "alpha\r\n" has 7.
    EXPECT_EQ(client().ListedFileSizes(), (Lines{"6", "7", "3000000"}));
    client().ListRemote("*.txt");
    EXPECT_EQ(client().ListedFileNames(), Lines{"a.txt"});
    client().ListRemote("b.bin");
    EXPECT_EQ(client().ListedFileNames(), Lines{"b.bin"});
    EXPECT_EQ(client().ListedFileSizes(), Lines{"3000000"});
}

TEST_F(InteropTest, RetrieveAndResume)
{
    client().RetrieveFile("b.bin", local("b.bin"));
    EXPECT_EQ(ReadFile(dir.filePath("b.bin")), big);
    EXPECT_EQ(client().ReceivedCount(), 3'000'000);

    // The local file already holds the first 1,234,567 bytes, so only the remaining 1,765,433 may
    // be counted as received.
    WriteFile(dir.filePath("part.bin"), big.substr(0, 1'234'567));
    client().ResumeRetrieve("b.bin", local("part.bin"));
    EXPECT_EQ(ReadFile(dir.filePath("part.bin")), big);
    EXPECT_EQ(client().ReceivedCount(), 3'000'000 - 1'234'567);
    // Matching content alone wouldn't tell a resumed transfer from a full one; this entry shows
    // that a restart was made.
    EXPECT_EQ(rec.count("REST RETR b.bin"), 1);

    EXPECT_THROW(client().RetrieveFile("missing.bin", local("m.bin")), ftp::ReplyError);
}

TEST_F(InteropTest, StoreAppendAndDelete)
{
    const std::string data = TestData(2'500'000, 12);
    WriteFile(dir.filePath("up.bin"), data);
    // With an empty remote name the upload arrives under the local file's own name, up.bin.
    client().StoreFile(local("up.bin"), "");
    EXPECT_EQ(ReadFile(server.rootPath("incoming/up.bin")), data);
    EXPECT_EQ(client().SentCount(), 2'500'000);

    // The server starts with the first 1,000,000 bytes, and the same number is passed as the
    // offset. A wrong start would repeat or drop bytes and break the comparison with the whole of
    // data.
    WriteFile(server.rootPath("incoming/tail.bin"), data.substr(0, 1'000'000));
    client().ResumeStore(local("up.bin"), "tail.bin", 1'000'000);
    EXPECT_EQ(ReadFile(server.rootPath("incoming/tail.bin")), data);
    EXPECT_FALSE(QFile::exists(dir.filePath("up.bin$TMP$")));

    client().DeleteRemoteFile("up.bin");
    EXPECT_FALSE(QFile::exists(server.rootPath("incoming/up.bin")));
    // Deleting the same name again must surface the server's refusal as an exception.
    EXPECT_THROW(client().DeleteRemoteFile("up.bin"), ftp::ReplyError);

    client().Disconnect();
    EXPECT_FALSE(client().ControlConnected());
    EXPECT_EQ(rec.count("@disconnect"), 1);
}

TEST_F(InteropTest, WrongPasswordIsRefused)
{
    // A second client on the same application and server; the fixture's own client stays logged
    // in.
    ftptest::RecordedClient other(app);
    other.target(server.port(), server.user(), "not-the-password");
    try {
        other.client->Connect();
        // FAIL() records the failure and returns from the test, so the checks below run only after
        // a refused login.
        FAIL() << "login should fail";
    } catch (const ftp::ReplyError& e) {
        EXPECT_EQ(e.code(), 530);
        EXPECT_EQ(e.command(), ftp::Command::PASS);
    }
    // This is the status text, not the "@disconnect" event: nothing may be recorded after it.
    EXPECT_EQ(other.timeline.back(), "Disconnected");
}

} // namespace
