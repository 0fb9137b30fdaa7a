// The FTP half of the job load: settings from the job's FTP keys, the
// "Debug: " lines, and the connect with its "Connect error: " line.

#include "ftp/session_setup.h"

#include "ftp/ftp_client.h"
#include "ftp/session_events.h"
#include "ftp_test_support.h"
#include "platform/ini_file.h"
#include "platform/run_state.h"
#include "platform/transfer_log.h"
#include "support/ftp_servers.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Checks how a job's FTP keys end up in the client, which lines the load writes to the log, and
// that a failed connect is both logged and thrown on. Each test gets its own temporary directory
// holding the job file and the log. A test builds a job with job(), hands it to ConfigureFromJob
// together with the client and log, then compares the client's fields or reads the log back
// through lines(). The last test builds its own client instead, because it has to destroy it
// before reading the log.
class SessionSetupTest : public ::testing::Test {
protected:
    SessionSetupTest() : log(dir.filePath("transfer.log").toStdString()), client(app) {}

    // Each line passed in must end in CR LF, since the [Files] header is appended directly behind
    // it. An empty string leaves the section without keys, which is how the tests reach the
    // defaults.
    platform::IniFile job(const std::string& ftpSection)
    {
        const QString path = dir.filePath("job.ini");
        ftptest::WriteFile(path, "[FTP]\r\n" + ftpSection + "[Files]\r\nType=0\r\n");
        return platform::IniFile(path.toStdString());
    }
    std::vector<std::string> lines() const { return ftptest::LogLines(dir.filePath("transfer.log")); }

    // Declared first because the constructor takes the log's path from it. Members are destroyed
    // in reverse, so the client and log are gone before the directory is removed.
    QTemporaryDir dir;
    platform::Application app;
    platform::TransferLog log;
    ftp::FtpClient client;
};

TEST_F(SessionSetupTest, SettingsFromTheJobWithThreeDebugLines)
{
    ftp::ConfigureFromJob(client, job("Host=ftp.example.org\r\nUserID=alice\r\nPassword=pa55word\r\n"
                                      "Port=2121\r\nProxy=proxy.example.org\r\nProxyPort=3128\r\n"
                                      "ProxyUser=puser\r\nProxyPassword=ppa55\r\nProxyType=1\r\n"
                                      "TimeOut=1500\r\nStallTimeout=45\r\n"),
                          log);
    EXPECT_EQ(client.Host, "ftp.example.org");
    EXPECT_EQ(client.UserID, "alice");
    EXPECT_EQ(client.Password, "pa55word");
    EXPECT_EQ(client.Port, 2121);
    EXPECT_EQ(client.Proxy, "proxy.example.org");
    EXPECT_EQ(client.ProxyPort, 3128);
    EXPECT_EQ(client.ProxyUser, "puser");
    EXPECT_EQ(client.ProxyPassword, "ppa55");
    EXPECT_EQ(client.ProxyType, ftp::ProxyKind::proxyProxyUserLoginUser);
    EXPECT_EQ(client.Timeout, 1500);
    EXPECT_EQ(client.StallTimeout, 45);
    EXPECT_EQ(client.ReportLevel, 0);
    // Compares the whole log, so an extra line for a password or a proxy setting would fail here
    // too.
    EXPECT_EQ(lines(), (std::vector<std::string>{"Debug: ftp.example.org", "Debug: alice", "Debug: 2121"}));
}

TEST_F(SessionSetupTest, DefaultsAndProxyTypes)
{
    // Only a missing key, 0 or text that is no number selects proxyUserAfterLogin; every other
    // number tried, 2 and -1 included, selects the other kind.
    const struct {
        const char* keys;
        ftp::ProxyKind kind;
    } cases[] = {
        {"", ftp::ProxyKind::proxyUserAfterLogin},
        {"ProxyType=0\r\n", ftp::ProxyKind::proxyUserAfterLogin},
        {"ProxyType=1\r\n", ftp::ProxyKind::proxyProxyUserLoginUser},
        {"ProxyType=2\r\n", ftp::ProxyKind::proxyProxyUserLoginUser},
        {"ProxyType=-1\r\n", ftp::ProxyKind::proxyProxyUserLoginUser},
        {"ProxyType=zero\r\n", ftp::ProxyKind::proxyUserAfterLogin},
    };
    for (const auto& c : cases) {
        // Starts from the opposite kind, so a case cannot pass on a value left by the previous
        // round.
        client.ProxyType = c.kind == ftp::ProxyKind::proxyUserAfterLogin ? ftp::ProxyKind::proxyProxyUserLoginUser
                                                                          : ftp::ProxyKind::proxyUserAfterLogin;
        ftp::ConfigureFromJob(client, job(c.keys), log);
        EXPECT_EQ(client.ProxyType, c.kind) << c.keys;
        EXPECT_EQ(client.Port, 21);
        EXPECT_EQ(client.ProxyPort, 21);
        EXPECT_EQ(client.Timeout, 60000);
        EXPECT_EQ(client.Host, "");
    }
}

TEST_F(SessionSetupTest, FailedConnectIsLoggedAndPassedOn)
{
    client.Host = "127.0.0.1";
    client.Port = ftptest::ClosedPort();
    client.Password = "never-logged";
    // Taken before the connect, as the lower bound for the time stamp of the logged line.
    const auto start = std::time(nullptr);
    try {
        ftp::ConnectForJob(client, log);
        FAIL() << "the connect should fail";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Connection Failed");
    }
    EXPECT_EQ(client.ReportLevel, 1);
    const auto written = lines();
    ASSERT_FALSE(written.empty());
    EXPECT_TRUE(ftptest::IsTimedLine(written.back(), " [TRANSFER]: Connect error: Connection Failed", start,
                                     std::time(nullptr)))
        << written.back();
    for (const auto& line : written)
        EXPECT_EQ(line.find("never-logged"), std::string::npos) << line;
}

// The stall bound: 300 seconds unless the job says otherwise; 0 switches it
// off; a value that is not a number or is negative gives the default.
TEST_F(SessionSetupTest, StallTimeoutFromTheJob)
{
    const struct {
        const char* keys;
        int seconds;
    } cases[] = {
        {"", 300},
        {"StallTimeout=30\r\n", 30},
        {"StallTimeout=0\r\n", 0},
        {"StallTimeout=-5\r\n", 300},
        {"StallTimeout=soon\r\n", 300},
    };
    for (const auto& c : cases) {
        // No case expects 7, so a field that was left unwritten shows up, also where 0 is
        // expected.
        client.StallTimeout = 7;
        ftp::ConfigureFromJob(client, job(c.keys), log);
        EXPECT_EQ(client.StallTimeout, c.seconds) << c.keys;
    }
}

// A whole login through a proxy with the session's handlers: the log shows
// the dialogue, "PASS " alone, and neither password.
TEST_F(SessionSetupTest, NoPasswordReachesTheLog)
{
    testsupport::ScriptedFtpServer proxy;
    platform::RunState state;
    ftptest::RecordingView view;
    // Held by pointer so that it can be released while the handlers, view and log it reports to
    // still exist.
    auto wired = std::make_unique<ftp::FtpClient>(app);
    ftp::FtpSessionEvents events(*wired, state, log, view);
    events.Wire();
    ftp::ConfigureFromJob(*wired,
                          job("Host=ftp.example.org\r\nUserID=alice\r\nPassword=pa55-w0rd\r\n"
                              "Proxy=127.0.0.1\r\nProxyPort=" + std::to_string(proxy.port()) +
                              "\r\nProxyUser=puser\r\nProxyPassword=pr0xy-pw\r\nProxyType=1\r\n"),
                          log);
    ftp::ConnectForJob(*wired, log);
    wired->Disconnect();
    wired.reset(); // the release reports to the handlers
    // Both passwords did go over the wire, the proxy's login first, so their absence from the log
    // below means something.
    EXPECT_EQ(proxy.commands(), (std::vector<std::string>{"USER puser", "PASS pr0xy-pw", "USER alice@ftp.example.org",
                                                          "PASS pa55-w0rd", "QUIT"}));
    const auto written = lines();
    int passLines = 0;
    for (const auto& line : written) {
        EXPECT_EQ(line.find("pa55-w0rd"), std::string::npos) << line;
        EXPECT_EQ(line.find("pr0xy-pw"), std::string::npos) << line;
        const std::string pass = " [TRANSFER]: PASS ";
        // The size check comes first because the unsigned subtraction would wrap on a shorter line
        // and compare would throw.
        passLines += line.size() >= pass.size() && line.compare(line.size() - pass.size(), pass.size(), pass) == 0;
    }
    EXPECT_EQ(passLines, 1);
    EXPECT_TRUE(std::find(written.begin(), written.end(), "Debug: alice") != written.end());
}

} // namespace
