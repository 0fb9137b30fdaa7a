// The FTP half of the job load: settings from the job's FTP keys, the
// "Debug: " lines, and the connect with its "Connect error: " line.

#include "ftp/session_setup.h"

#include "ftp/ftp_client.h"
#include "ftp_test_support.h"
#include "platform/ini_file.h"
#include "platform/transfer_log.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class SessionSetupTest : public ::testing::Test {
protected:
    SessionSetupTest() : log(dir.filePath("transfer.log").toStdString()), client(app) {}

    platform::IniFile job(const std::string& ftpSection)
    {
        const QString path = dir.filePath("job.ini");
        ftptest::WriteFile(path, "[FTP]\r\n" + ftpSection + "[Files]\r\nType=0\r\n");
        return platform::IniFile(path.toStdString());
    }
    std::vector<std::string> lines() const { return ftptest::LogLines(dir.filePath("transfer.log")); }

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
                                      "TimeOut=1500\r\n"),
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
    EXPECT_EQ(client.ReportLevel, 0);
    EXPECT_EQ(lines(), (std::vector<std::string>{"Debug: ftp.example.org", "Debug: alice", "Debug: 2121"}));
}

TEST_F(SessionSetupTest, DefaultsAndProxyTypes)
{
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
}

} // namespace
