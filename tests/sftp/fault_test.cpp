// The SFTP session against a server that drops, refuses, stalls or changes
// its host key (asyncssh).

#include "sftp/status_text.h"
#include "sftp_servers.h"
#include "sftp_test_support.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

using sftp::SftpError;
using namespace sftptest;

namespace {

// Returns the session unconnected, so that a test can still change settings such as StallTimeout
// before Connect. The host key is pinned by the fingerprint of the server's own public key file,
// so no known_hosts file is needed.
std::unique_ptr<TestSession> PasswordSession(const FaultSftpServer& server)
{
    auto s = std::make_unique<TestSession>(server.host(), server.port(), server.user());
    (*s)->Password = server.password();
    (*s)->HostKeyFingerprint = Fingerprint(server.hostPublicKey());
    return s;
}

// Hands back a copy of the SftpError, so that the caller can check its kind, status and text. If
// the call succeeds, the test is marked as failed but goes on with a placeholder error. Exceptions
// of other types pass through.
SftpError ErrorOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const SftpError& e) {
        return e;
    }
    ADD_FAILURE() << "the call succeeded";
    return SftpError(SftpError::Kind::Session, "none");
}

enum class Direction { Download, Upload };

// 3,145,733 bytes: the odd 5 keeps the size from being a multiple of any even block size, so the
// last block is a short one.
constexpr std::size_t kFileSize = 3 * 1024 * 1024 + 5;
constexpr std::size_t kDropAfter = 1000000;

class DropAndResume : public ::testing::TestWithParam<Direction> {};

// Breaks a transfer part way, reconnects the same session and resumes. The partial size measured
// after the break is the base for the later checks: with 1,000,000 bytes kept, the resumed
// transfer must count 2,145,733 and the file must equal the source.
TEST_P(DropAndResume, ContinuesWhereTheBytesEndedAndNeverSplices)
{
    const Direction direction = GetParam();
    FaultSftpServer server(direction == Direction::Download ? "drop-read:" + std::to_string(kDropAfter)
                                                            : "drop-write:" + std::to_string(kDropAfter));
    const std::string data = Pattern(kFileSize, 3);
    const QString local = server.scratch("file.bin");
    auto s = PasswordSession(server);
    (*s)->Connect();

    std::int64_t partial = 0;
    if (direction == Direction::Download) {
        WriteBytes(server.rootPath("file.bin"), data);
        const SftpError e = ErrorOf([&] { (*s)->RetrieveFile("file.bin", local.toStdString()); });
        EXPECT_EQ(e.kind(), SftpError::Kind::ConnectionLost) << e.what();
        EXPECT_TRUE((*s)->LocalFileTouched());
        const std::string got = ReadBytes(local);
        partial = static_cast<std::int64_t>(got.size());
        // The exact length at the break is left open, but what did arrive must be an unaltered
        // prefix of the source, or a resume would build on bad bytes.
        EXPECT_EQ(got, data.substr(0, got.size()));
    } else {
        WriteBytes(local, data);
        const SftpError e = ErrorOf([&] { (*s)->StoreFile(local.toStdString(), "file.bin"); });
        EXPECT_EQ(e.kind(), SftpError::Kind::ConnectionLost) << e.what();
        EXPECT_TRUE((*s)->RemoteTransferStarted());
        const std::string got = ReadBytes(server.rootPath("file.bin"));
        partial = static_cast<std::int64_t>(got.size());
        EXPECT_EQ(got, data.substr(0, got.size()));
    }
    // Proves that the break came inside the file. With nothing or everything transferred, the
    // resume below would show nothing.
    EXPECT_GT(partial, 0);
    EXPECT_LT(partial, static_cast<std::int64_t>(kFileSize));
    // The session counts itself disconnected; the next Connect logs in again.
    EXPECT_FALSE((*s)->ControlConnected());
    EXPECT_EQ(s->events.disconnects, 1);
    // A failed transfer must still report its stop for every start.
    EXPECT_EQ(s->events.stops, s->events.starts);
    EXPECT_STREQ(ErrorOf([&] { (*s)->ListRemote("*"); }).what(), "Not Connected");

    (*s)->Connect();
    if (direction == Direction::Download) {
        (*s)->ResumeRetrieve("file.bin", local.toStdString());
        EXPECT_EQ((*s)->ReceivedCount(), static_cast<std::int64_t>(kFileSize) - partial);
        EXPECT_EQ(ReadBytes(local), data);
    } else {
        (*s)->ListRemote("file.bin");
        // An ASSERT, because this size is the offset handed to ResumeStore: a wrong one would
        // leave a gap or an overlap. ResumeRetrieve is given no offset by its caller.
        ASSERT_EQ((*s)->ListedFileSizes(), std::vector<std::string>{std::to_string(partial)});
        (*s)->ResumeStore(local.toStdString(), "file.bin", partial);
        EXPECT_EQ((*s)->SentCount(), static_cast<std::int64_t>(kFileSize) - partial);
        EXPECT_EQ(ReadBytes(server.rootPath("file.bin")), data);
    }
}

std::string DirectionName(Direction direction)
{
    return direction == Direction::Download ? "Download" : "Upload";
}

INSTANTIATE_TEST_SUITE_P(Directions, DropAndResume, ::testing::Values(Direction::Download, Direction::Upload),
                         [](const auto& info) { return DirectionName(info.param); });

// Two directions times three status codes give six cases, with names such as DownloadStatus2 and
// UploadStatus4.
class RefusedOpen : public ::testing::TestWithParam<std::tuple<Direction, int>> {};

TEST_P(RefusedOpen, FailsWithTheStatusAndTouchesNothing)
{
    const auto [direction, status] = GetParam();
    FaultSftpServer server("refuse-open:" + std::to_string(status));
    const QString local = server.scratch("file.txt");
    // The two sides hold different text, so that a truncated or overwritten file shows on either
    // side, whichever direction is refused.
    WriteBytes(local, "precious");
    WriteBytes(server.rootPath("file.txt"), "remote");
    auto s = PasswordSession(server);
    (*s)->Connect();

    const SftpError e = ErrorOf([&] {
        if (direction == Direction::Download)
            (*s)->RetrieveFile("file.txt", local.toStdString());
        else
            (*s)->StoreFile(local.toStdString(), "file.txt");
    });
    EXPECT_EQ(e.kind(), SftpError::Kind::Status);
    EXPECT_EQ(e.status(), status);
    EXPECT_EQ(e.request(), "open");
    // The job asks for "file.txt", but the message must carry the absolute remote path.
    EXPECT_EQ(std::string(e.what()), sftp::StatusMessage(status, "/file.txt"));
    EXPECT_TRUE(s->events.logged("SFTP: status " + std::to_string(status) + " " + sftp::StatusText(status)))
        << s->events.joined();
    EXPECT_EQ(ReadBytes(local), "precious");
    EXPECT_EQ(ReadBytes(server.rootPath("file.txt")), "remote");
    EXPECT_FALSE((*s)->LocalFileTouched());
    EXPECT_FALSE((*s)->RemoteTransferStarted());
    EXPECT_EQ(s->events.starts, 0);
    EXPECT_EQ((*s)->LastReplyCode(), status);
    // A refused request leaves the session up.
    EXPECT_TRUE((*s)->ControlConnected());
    (*s)->ListRemote("*.txt");
    EXPECT_EQ((*s)->ListedFileNames(), std::vector<std::string>{"file.txt"});
}

INSTANTIATE_TEST_SUITE_P(Statuses, RefusedOpen,
                         ::testing::Combine(::testing::Values(Direction::Download, Direction::Upload),
                                            ::testing::Values(2, 3, 4)),
                         [](const auto& info) {
                             return DirectionName(std::get<0>(info.param)) + "Status" +
                                    std::to_string(std::get<1>(info.param));
                         });

TEST(Fault, AStalledServerFailsAfterStallTimeoutWhileTheEventLoopRuns)
{
    // The stall ends only through the session's own timeout of 2 seconds, which must be raised as
    // a lost connection and not leave the call hanging.
    FaultSftpServer server("stall-read:0");
    WriteBytes(server.rootPath("file.bin"), Pattern(100000));
    auto s = PasswordSession(server);
    (*s)->StallTimeout = 2;
    (*s)->Connect();
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(100);
    const SftpError e =
        ErrorOf([&] { (*s)->RetrieveFile("file.bin", server.scratch("file.bin").toStdString()); });
    EXPECT_EQ(e.kind(), SftpError::Kind::ConnectionLost);
    EXPECT_STREQ(e.what(), "no data for 2 seconds");
    // A 100 ms ticker gives about 20 ticks in the 2 second wait. Asking for more than 5 leaves
    // room for a slow machine, yet fails if RetrieveFile blocks the event loop.
    EXPECT_GT(ticks, 5); // timers kept running during the wait
    EXPECT_FALSE((*s)->ControlConnected());
    EXPECT_EQ(s->events.disconnects, 1);
    EXPECT_EQ(s->events.stops, 1);
}

TEST(Fault, AbortFromANestedHandlerEndsAStalledTransferAtOnce)
{
    FaultSftpServer server("stall-read:300000");
    WriteBytes(server.rootPath("file.bin"), Pattern(kFileSize));
    auto s = PasswordSession(server);
    (*s)->Connect();
    // Cancel: a timer that fires inside the transfer's wait, once data flows.
    QTimer cancel;
    cancel.setSingleShot(true);
    QObject::connect(&cancel, &QTimer::timeout, [&] { (*s)->AbortTransfer(); });
    (*s)->OnPacketRecvd = [&] {
        // This handler replaces the one set before, so it has to keep the packet count itself.
        ++s->events.packetsReceived;
        // Packets that arrive while the timer is pending do not restart it. The abort thus comes
        // 200 ms after the first packet, even if more keep flowing.
        if (!cancel.isActive())
            cancel.start(200);
    };
    const SftpError e =
        ErrorOf([&] { (*s)->RetrieveFile("file.bin", server.scratch("file.bin").toStdString()); });
    EXPECT_EQ(e.kind(), SftpError::Kind::Aborted);
    EXPECT_STREQ(e.what(), "Transfer aborted");
    EXPECT_GT(s->events.packetsReceived, 0);
    EXPECT_EQ(s->events.starts, 1);
    EXPECT_EQ(s->events.stops, 1);
    // An abort drops the connection as well, which is why Connect has to come before the listing
    // below.
    EXPECT_FALSE((*s)->ControlConnected());
    // AbortTransfer without a transfer does nothing; the session comes back.
    (*s)->AbortTransfer();
    (*s)->Connect();
    (*s)->ListRemote("*.bin");
    EXPECT_EQ((*s)->ListedFileNames(), std::vector<std::string>{"file.bin"});
}

TEST(Fault, ACloseByTheServerBetweenOperationsDisconnectsTheSession)
{
    auto server = std::make_unique<FaultSftpServer>("none");
    auto s = PasswordSession(*server);
    (*s)->Connect();
    // The session can notice the close only while events are processed, so the loop below pumps in
    // slices of at most 100 ms and gives up after 10 seconds.
    server.reset();
    QElapsedTimer timer;
    timer.start();
    while (s->events.disconnects == 0 && timer.elapsed() < 10000)
        s->app.waitForEvents(100);
    EXPECT_EQ(s->events.disconnects, 1);
    EXPECT_FALSE((*s)->ControlConnected());
    // A request after the loss must fail and not log in again behind the caller's back.
    const SftpError e = ErrorOf([&] { (*s)->DeleteRemoteFile("x"); });
    EXPECT_EQ(e.kind(), SftpError::Kind::ConnectionLost);
    EXPECT_STREQ(e.what(), "Not Connected");
}

// Runs two servers in turn on one port with different host keys. The port has to be the same
// because the known_hosts line is bound to "[host]:port"; on another port the second server would
// be an unknown host, not a changed one.
TEST(Fault, AHostKeyThatChangedBetweenRunsIsRefusedBeforeAuthentication)
{
    QTemporaryDir keys;
    const QString hostKey = keys.filePath("host_key");
    const QString knownHosts = keys.filePath("known_hosts");
    int port = 0;
    {
        // The key lives in the outer folder, and the scope ends this server before the second one
        // starts, which frees the port.
        FaultSftpServer first("none", hostKey);
        port = first.port();
        WriteBytes(knownHosts, KnownHostsLine(first.host(), port, first.hostPublicKey()));
        TestSession s(first.host(), port, first.user());
        s->Password = first.password();
        s->KnownHostsFile = knownHosts.toStdString();
        s->Connect();
        EXPECT_TRUE(s.events.logged("matches known_hosts")) << s.events.joined();
        // Shows that a password login does appear in the authentication log, which gives the empty
        // log at the end its meaning.
        EXPECT_NE(first.authLog().find("password agent"), std::string::npos);
    }
    // Both halves of the pair must go, since an existing key file would be used again and the key
    // would not change.
    QFile::remove(hostKey);
    QFile::remove(hostKey + ".pub");
    FaultSftpServer second("none", hostKey, port);
    TestSession s(second.host(), port, second.user());
    s->Password = second.password();
    s->KnownHostsFile = knownHosts.toStdString();
    const SftpError e = ErrorOf([&] { s->Connect(); });
    EXPECT_EQ(e.kind(), SftpError::Kind::Session);
    EXPECT_NE(std::string(e.what()).find("ssh-ed25519 " + Fingerprint(second.hostPublicKey()) + " does not match"),
              std::string::npos)
        << e.what();
    EXPECT_FALSE(s->ControlConnected());
    // No authentication request reached the server, so the password was not sent to a host with
    // the wrong key.
    EXPECT_EQ(second.authLog(), "");
}

} // namespace
