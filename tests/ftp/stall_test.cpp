// StallTimeout: every wait of an operation (greeting, reply, accept, data,
// final reply) fails once nothing has come for that long, and leaves the
// client disconnected so that the next attempt connects anew; a server
// that keeps sending, however slowly, is never cut off; 0 waits for ever.

#include "ftp/ftp_client.h"

#include "ftp_test_support.h"

#include <QTimer>

#include <gtest/gtest.h>

namespace {

using ftptest::ErrorOf;
using ftptest::ReadFile;
using ftptest::TestData;
using ftptest::WriteFile;

class StallTest : public ftptest::ScriptedClientTest {};

TEST_F(StallTest, AStalledWaitFailsAndDisconnects)
{
    enum class Op { Connect, ChangeDir, Retrieve, Store, List };
    const struct {
        const char* name;
        std::string script;
        Op op;
    } cases[] = {
        {"greeting", "no-greeting", Op::Connect},
        {"reply", "when CWD #1 : silent", Op::ChangeDir},
        {"data connection", "when RETR : reply 150 Opening data connection.", Op::Retrieve},
        {"download data", "when RETR : data-stall 1000", Op::Retrieve},
        {"listing data", "when LIST : data-stall 10", Op::List},
        {"upload data", "when STOR : data-stall 50000", Op::Store},
        {"final reply", "when RETR : no-final", Op::Retrieve},
    };
    WriteFile(local("big.bin"), TestData(32'000'000, 3));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Should the wait never end, the application's end ends it (with
        // another message) rather than the test hanging.
        platform::Application guarded;
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [&guarded] { guarded.setTerminating(); });
        guard.start(60000);
        ftptest::RecordedClient r(guarded);
        testsupport::ScriptedFtpServer s(c.script);
        WriteFile(s.rootPath("a.bin"), TestData(100000, 4));
        r.target(s.port());
        r.client->StallTimeout = 1;
        if (c.op != Op::Connect)
            r.client->Connect();
        const std::string error = ErrorOf([&] {
            switch (c.op) {
            case Op::Connect:
                return r.client->Connect();
            case Op::ChangeDir:
                return r.client->ChangeRemoteDir("/");
            case Op::Retrieve:
                return r.client->RetrieveFile("a.bin", localPath("a.bin"));
            case Op::Store:
                return r.client->StoreFile(localPath("big.bin"), "");
            case Op::List:
                return r.client->ListRemote("");
            }
        });
        EXPECT_EQ(error, "no data for 1 seconds");
        EXPECT_FALSE(r.client->ControlConnected());
        EXPECT_EQ(r.count("@disconnect"), 1);
        EXPECT_EQ(r.count("@start"), r.count("@stop"));
        if (c.op == Op::Connect)
            continue;
        // The next attempt connects anew and goes on.
        r.client->StallTimeout = 0;
        r.client->Connect();
        EXPECT_NO_THROW(r.client->ChangeRemoteDir("/"));
        EXPECT_EQ(s.connectionsWithCommands(), 2);
    }
}

// A byte every 0.3 seconds with a limit of one second: the transfer takes
// several times the limit and completes, its final reply included.
TEST_F(StallTest, ASlowButSteadyServerIsNotCutOff)
{
    serve("when RETR : data-pace 300\n");
    WriteFile(server->rootPath("a.txt"), "12345678");
    client().StallTimeout = 1;
    client().Connect();
    client().RetrieveFile("a.txt", localPath("a.txt"));
    EXPECT_EQ(ReadFile(local("a.txt")), "12345678");
    EXPECT_EQ(rec.timeline.back(), "226 Transfer complete.");
    EXPECT_TRUE(client().ControlConnected());
}

// Without a limit the wait goes on past the point where a limit of one
// second would have ended it, until the transfer is aborted.
TEST_F(StallTest, NoLimitKeepsWaiting)
{
    serve("when RETR : data-stall 1000\n");
    WriteFile(server->rootPath("a.bin"), TestData(100000, 5));
    client().StallTimeout = 0;
    client().Connect();
    bool waitingLater = false;
    client().OnPacketRecvd = [&] {
        client().OnPacketRecvd = nullptr;
        QTimer::singleShot(2500, [&] {
            waitingLater = client().ControlConnected();
            client().AbortTransfer();
        });
    };
    EXPECT_EQ(ErrorOf([&] { client().RetrieveFile("a.bin", localPath("a.bin")); }), "Socket send aborted");
    EXPECT_TRUE(waitingLater);
    EXPECT_TRUE(client().ControlConnected());
}

} // namespace
