// Explicit TLS against vsftpd, which drops a TLS data connection that does
// not resume the control connection's session (require_ssl_reuse): both
// modes, download and upload.

#include "ftp/ftp_client.h"

#include "ftp_test_support.h"
#include "network/network_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

namespace {

using ftptest::Certificates;
using ftptest::ReadFile;
using ftptest::Std;
using ftptest::TestData;
using ftptest::WriteFile;

class VsftpdTest : public ::testing::TestWithParam<bool> {};

TEST_P(VsftpdTest, TlsDataConnectionsResumeTheControlSession)
{
    if (!QFileInfo::exists(QString::fromLatin1(ftptest::kVsftpd)))
        GTEST_SKIP() << "vsftpd is not installed (scripts/setup installs it)";
    ftptest::Vsftpd server;
    QTemporaryDir dir;
    platform::Application app;
    ftptest::RecordedClient rec(app);
    rec.target(server.port(), "anonymous", "guest");
    ftp::FtpClient& client = *rec.client;
    client.TLS = true;
    client.Passive = GetParam();
    client.StallTimeout = 20; // a server that waits for data never ends the test
    client.TLSCAFile = Std(Certificates::get().path("ca.pem"));
    const std::string down = TestData(2'500'000, 51);
    const std::string up = TestData(1'700'000, 52);
    WriteFile(server.path("down.bin"), down);
    WriteFile(dir.filePath("up.bin"), up);

    client.Connect();
    client.ChangeRemoteDir("pub");
    client.SetTransferType(2);
    client.RetrieveFile("down.bin", Std(dir.filePath("down.bin")));
    client.StoreFile(Std(dir.filePath("up.bin")), "up.bin");
    client.ListRemote("*.bin");
    client.Disconnect();

    EXPECT_TRUE(ReadFile(dir.filePath("down.bin")) == down);
    EXPECT_EQ(ReadFile(server.path("up.bin")).size(), up.size());
    EXPECT_TRUE(ReadFile(server.path("up.bin")) == up);
    EXPECT_EQ(client.ListedFileNames(), (std::vector<std::string>{"down.bin", "up.bin"}));
}

INSTANTIATE_TEST_SUITE_P(Modes, VsftpdTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Passive" : "Active");
                         });

} // namespace
