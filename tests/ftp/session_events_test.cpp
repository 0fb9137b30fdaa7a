// The eleven handlers: their log lines, the state they set and what they do
// to the window.

#include "ftp/session_events.h"

#include "ftp/progress.h"

#include "ftp_test_support.h"
#include "platform/run_state.h"
#include "platform/transfer_log.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>

namespace {

using ftptest::IsTimedLine;

class SessionEventsTest : public ::testing::Test {
protected:
    SessionEventsTest()
        : log(dir.filePath("transfer.log").toStdString()), client(std::make_unique<ftp::FtpClient>(app)),
          events(*client, state, log, view)
    {
        events.Wire();
    }
    // The client's release calls the handlers: it goes first.
    ~SessionEventsTest() override { client.reset(); }

    std::vector<std::string> lines() const { return ftptest::LogLines(dir.filePath("transfer.log")); }

    QTemporaryDir dir;
    platform::Application app;
    platform::RunState state;
    platform::TransferLog log;
    ftptest::RecordingView view;
    std::unique_ptr<ftp::FtpClient> client;
    ftp::FtpSessionEvents events;
    const std::time_t start = std::time(nullptr);
};

TEST_F(SessionEventsTest, StatusLinesAndTheirNotices)
{
    const struct {
        const char* status;
        const char* notice; // the second line, "" for none; "@server" for the recognition line
    } cases[] = {
        {"421 Timeout: closing control connection.", "FTP-connection was terminated (Code: 421)!"},
        {"421 Disconnected", "FTP-connection was terminated (Code: 421)!"},
        {"421Timeout", ""},
        {"421-Going down", ""},
        {"220 Quillbeck's Fennic ready", "@server"},
        {"220 quillbeck's fennic ready   ", "@server"},
        {"220 QUILLBECK'S FENNIC READY\t", "@server"},
        {"220-Quillbeck's Fennic ready", ""},
        {"220 Quillbeck's Fennic ready for you", ""},
        {"220 Other server ready", ""},
        {"USER alice", ""},
    };
    for (const auto& c : cases) {
        QFile::remove(dir.filePath("transfer.log"));
        events.FTPStatus(c.status);
        const auto now = std::time(nullptr);
        const auto written = lines();
        ASSERT_GE(written.size(), 1u) << c.status;
        EXPECT_TRUE(IsTimedLine(written[0], std::string(" [TRANSFER]: ") + c.status, start, now)) << written[0];
        const std::string notice = c.notice;
        if (notice.empty()) {
            EXPECT_EQ(written.size(), 1u) << c.status;
        } else if (notice == "@server") {
            ASSERT_EQ(written.size(), 2u) << c.status;
            EXPECT_TRUE(IsTimedLine(written[1], "  [Quillbeck's \"Fennic\" is the remote FTP Server!]", start, now))
                << written[1];
        } else {
            ASSERT_EQ(written.size(), 2u) << c.status;
            EXPECT_EQ(written[1], notice);
        }
    }
}

TEST_F(SessionEventsTest, SocketErrorsGiveOneOrTwoLines)
{
    events.FTPError(10038, "");
    events.FTPError(10061, "Unknown Error No. 10061");
    const auto now = std::time(nullptr);
    const auto written = lines();
    ASSERT_EQ(written.size(), 3u);
    EXPECT_EQ(written[0].rfind("****** ", 0), 0u);
    EXPECT_TRUE(IsTimedLine(written[0].substr(7), " [TRANSFER]: FTP error: 10038 - ", start, now)) << written[0];
    EXPECT_TRUE(IsTimedLine(written[1].substr(7), " [TRANSFER]: FTP error: 10061 - Unknown Error No. 10061", start, now));
    EXPECT_EQ(written[2], "******  ---> Error 10061 - Message: Unknown Error No. 10061");
}

TEST_F(SessionEventsTest, DisconnectWhileNotCancelledMarksThePeer)
{
    for (bool cancelled : {false, true}) {
        QFile::remove(dir.filePath("transfer.log"));
        state.Cancelled = cancelled;
        state.PeerClosed = false;
        events.FTPDisconnect(); // the nested Disconnect finds no connection
        const auto written = lines();
        ASSERT_EQ(written.size(), 1u);
        EXPECT_EQ(state.PeerClosed, !cancelled);
        EXPECT_TRUE(IsTimedLine(written[0], cancelled ? " [TRANSFER]: Disconnected !" : " [TRANSFER]: Disconnected by peer !",
                                start, std::time(nullptr)))
            << written[0];
    }
}

TEST_F(SessionEventsTest, TransactionsSwitchTheAnimations)
{
    events.FTPTransactionStart();
    events.FTPTransactionStop();
    EXPECT_EQ(view.calls, (std::vector<std::string>{"tray on", "animation start", "tray off", "animation stop"}));
    const auto written = lines();
    ASSERT_EQ(written.size(), 2u);
    EXPECT_TRUE(IsTimedLine(written[0], " [TRANSFER]: Transaction starts...", start, std::time(nullptr)));
    EXPECT_TRUE(IsTimedLine(written[1], " [TRANSFER]: Transaction ends...", start, std::time(nullptr)));
}

TEST_F(SessionEventsTest, OffersAreDeclinedAndInvalidHostIsLogged)
{
    bool handled = true;
    events.FTPInvalidHost(handled);
    EXPECT_FALSE(handled);
    handled = true;
    events.FTPAuthenticationNeeded(handled);
    EXPECT_FALSE(handled);
    handled = true;
    events.FTPAuthenticationFailed(handled);
    EXPECT_FALSE(handled);
    handled = true;
    events.FTPFailure(handled, ftp::TransType::Retrieve);
    EXPECT_FALSE(handled);
    const auto written = lines();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_TRUE(IsTimedLine(written[0], " [TRANSFER]: Invalid Host!", start, std::time(nullptr)));
}

// Every transfer paints the bar at once on its first chunk, also when the
// percentage is the one the last transfer ended with.
TEST_F(SessionEventsTest, EachTransferPaintsItsFirstChunk)
{
    state.ExpectedSize = 1; // the client's counters are 0: 0 percent
    for (int transfer = 0; transfer < 2; ++transfer) {
        events.FTPTransactionStart();
        events.FTPPacketRecvd();
        events.FTPPacketSent();
    }
    const std::vector<std::string> once{"tray on", "animation start", "position 0", "repaint", "position 0"};
    std::vector<std::string> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(view.calls, twice);
    EXPECT_EQ(state.TransferredBytes, 0);
}

// One chunk's progress step, as the packet handlers take it, for a table of
// counters; a real download through the wired handlers is in the client
// tests.
TEST(ShowProgress, Table)
{
    struct Step {
        std::int64_t expected, offset, counter;
        std::vector<std::string> calls; // on the window
        std::int64_t transferredAfter;
    };
    const Step steps[] = {
        {1000, 0, 999, {"position 99", "repaint"}, 999},
        {1000, 0, 1000, {"position 100", "repaint"}, 1000},
        {1000, 600, 100, {"position 70", "repaint"}, 700},
        {1, 0, 0, {"position 0", "repaint"}, 0},
        {1, 0, 1, {"position 100", "repaint"}, 1},
        {1, 0, 2, {}, -5},            // over 100 percent: bar and TransferredBytes stay
        {1000, 0, 1010, {}, -5},
        {1000, 0, -10, {}, -5},
        {0, 0, 500, {}, -5},          // ExpectedSize 0: nothing happens
        {6'000'000'000LL, 1'000'000'000LL, 2'000'000'000LL, {"position 50", "repaint"}, 3'000'000'000LL},
        {1000, std::numeric_limits<std::int64_t>::max(), 1, {}, -5}, // the sum overflows
    };
    for (const auto& s : steps) {
        platform::RunState state;
        ftptest::RecordingView view;
        state.ExpectedSize = s.expected;
        state.ResumeOffset = s.offset;
        state.TransferredBytes = -5;
        int lastPainted = -1;
        ftp::ShowProgress(s.counter, state, view, lastPainted);
        EXPECT_EQ(view.calls, s.calls) << s.counter << " of " << s.expected;
        EXPECT_EQ(state.TransferredBytes, s.transferredAfter) << s.counter << " of " << s.expected;
    }
}

TEST(ShowProgress, RepaintsOnlyWhenThePercentageChanges)
{
    platform::RunState state;
    ftptest::RecordingView view;
    state.ExpectedSize = 1000;
    int lastPainted = -1;
    for (std::int64_t counter : {100, 105, 109, 110, 999})
        ftp::ShowProgress(counter, state, view, lastPainted);
    EXPECT_EQ(view.calls, (std::vector<std::string>{"position 10", "repaint", "position 10", "position 10",
                                                    "position 11", "repaint", "position 99", "repaint"}));
    EXPECT_EQ(state.TransferredBytes, 999);
}

} // namespace
