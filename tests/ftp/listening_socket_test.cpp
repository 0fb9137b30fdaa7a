// The listener of an active-mode data connection: a port of the system's
// choice on the given address, one connection handed over with its peer,
// nothing after close(), in both address families.

#include "ftp/listening_socket.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <filesystem>

#include <fcntl.h>
#include <unistd.h>

namespace {

using ftp::ListeningSocket;

// The directory iterator's own descriptor is included in every count, so only the difference
// between two results means anything.
std::size_t OpenDescriptors()
{
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

// The name becomes the suffix of the generated test names, so it may hold only characters that
// GoogleTest accepts there.
struct Family {
    const char* name;
    QHostAddress::SpecialAddress loopback;
};

class ListeningSocketTest : public ::testing::TestWithParam<Family> {
protected:
    // Probes with Qt's own server, so a machine without IPv6 loopback skips the test instead of
    // blaming ListeningSocket. The probe closes when SetUp returns, before the test body runs.
    void SetUp() override
    {
        QTcpServer probe;
        if (!probe.listen(address(), 0))
            GTEST_SKIP() << "no loopback address " << address().toString().toStdString() << " here";
    }
    QHostAddress address() const { return QHostAddress(GetParam().loopback); }
};

TEST_P(ListeningSocketTest, HandsOverOneConnectionWithItsPeerThenRefusesMore)
{
    ListeningSocket listener;
    const auto port = listener.listen(address());
    ASSERT_TRUE(port.has_value());
    EXPECT_NE(*port, 0);
    EXPECT_TRUE(listener.isListening());
    // No pending connection is an ordinary result: accept() returns at once without a value, and
    // failed() stays false.
    EXPECT_FALSE(listener.accept().has_value()) << "nothing has connected yet";
    EXPECT_FALSE(listener.failed());

    QTcpSocket peer;
    peer.connectToHost(address(), *port);
    ASSERT_TRUE(peer.waitForConnected(5000));
    std::optional<ListeningSocket::Connection> accepted;
    // accept() doesn't wait, so it is polled up to 500 times with a pause of 1 ms, roughly half a
    // second at least before giving up.
    for (int i = 0; i < 500 && !accepted; ++i) {
        accepted = listener.accept();
        if (!accepted)
            ::usleep(1000);
    }
    ASSERT_TRUE(accepted.has_value());
    // isEqual by default also takes an IPv4 address in its IPv6-mapped form as equal, which ==
    // does not.
    EXPECT_TRUE(accepted->peer.isEqual(address()));
    const int flags = ::fcntl(accepted->descriptor, F_GETFL);
    // The read loop below relies on the non-blocking mode: without data, read() returns -1 at once
    // and the loop retries.
    EXPECT_TRUE(flags & O_NONBLOCK);
    EXPECT_TRUE(::fcntl(accepted->descriptor, F_GETFD) & FD_CLOEXEC);

    // The accepted connection carries the peer's bytes.
    ASSERT_EQ(peer.write("ping", 4), 4);
    // No event loop runs here, so this call is what pushes the bytes out of QTcpSocket's buffer.
    ASSERT_TRUE(peer.waitForBytesWritten(5000));
    char got[4] = {};
    ssize_t n = -1;
    for (int i = 0; i < 500 && n <= 0; ++i) {
        n = ::read(accepted->descriptor, got, sizeof got);
        if (n <= 0)
            ::usleep(1000);
    }
    // The buffer has no terminating NUL, so the string is built from the byte count, with 0
    // standing in for a failed read.
    EXPECT_EQ(std::string(got, n > 0 ? static_cast<std::size_t>(n) : 0), "ping");
    ::close(accepted->descriptor);

    // The accepted descriptor belonged to the test, which closed it itself; this closes only the
    // listener.
    listener.close();
    EXPECT_FALSE(listener.isListening());
    EXPECT_FALSE(listener.accept().has_value());
    QTcpSocket late;
    late.connectToHost(address(), *port);
    EXPECT_FALSE(late.waitForConnected(5000)) << "the port still takes connections after close()";
}

TEST_P(ListeningSocketTest, ListeningAgainOrClosingLeavesNoDescriptorBehind)
{
    const std::size_t before = OpenDescriptors();
    {
        ListeningSocket listener;
        ASSERT_TRUE(listener.listen(address()).has_value());
        ASSERT_TRUE(listener.listen(address()).has_value());
        // Two listen() calls may add just one descriptor, so the second has to release the first
        // one's socket.
        EXPECT_EQ(OpenDescriptors(), before + 1);
        listener.close();
        EXPECT_EQ(OpenDescriptors(), before);
        // Listens once more without closing, which leaves the release to the destructor at the end
        // of this block.
        ASSERT_TRUE(listener.listen(address()).has_value());
    }
    EXPECT_EQ(OpenDescriptors(), before) << "the destructor left the listener open";
}

const Family kFamilies[] = {
    {"IPv4", QHostAddress::LocalHost},
    {"IPv6", QHostAddress::LocalHostIPv6},
};

// The generator puts the family into the test name, as in
// Loopback/ListeningSocketTest.<test>/IPv4.
INSTANTIATE_TEST_SUITE_P(Loopback, ListeningSocketTest, ::testing::ValuesIn(kFamilies),
                         [](const ::testing::TestParamInfo<Family>& info) { return std::string(info.param.name); });

TEST(ListeningSocket, AnAddressThatIsNotThisMachinesCannotBeListenedOn)
{
    ListeningSocket listener;
    // TEST-NET-1: reserved for documentation, on no interface.
    EXPECT_FALSE(listener.listen(QHostAddress(QStringLiteral("192.0.2.1"))).has_value());
    // A default-constructed address is null and must be refused, not taken as "any interface".
    EXPECT_FALSE(listener.listen(QHostAddress()).has_value());
    EXPECT_FALSE(listener.isListening());
}

} // namespace
