// The SFTP half of the job load: settings from the job's FTP section, the
// three "Debug: " lines, and no secret in the log.

#include "sftp/session_setup.h"

#include "platform/application.h"
#include "platform/ini_file.h"
#include "platform/transfer_log.h"
#include "sftp/host_key.h"
#include "sftp/sftp_session.h"
#include "sftp_test_support.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// One job file and what it must yield. The keys are raw INI lines placed inside the FTP section,
// so each must end in a line break: the "[Files]" header follows directly.
struct SetupCase {
    const char* name;
    std::string keys;
    int port;
    int stallTimeout;
    std::string knownHosts; // "{H}" stands for the running user's home
    std::string keyFile;
};

class SftpSessionSetup : public ::testing::TestWithParam<SetupCase> {};

// Replaces the first "{H}" only, 3 characters long; text without it comes back unchanged, as the
// empty key file does.
std::string Home(const std::string& text)
{
    std::string result = text;
    if (const auto at = result.find("{H}"); at != std::string::npos)
        result.replace(at, 3, sftp::UserHomeDirectory());
    return result;
}

// Writes a job file, loads it into a fresh session and compares settings and log.
TEST_P(SftpSessionSetup, ReadsTheKeysWithTheDefaultsOfSsh)
{
    const SetupCase& c = GetParam();
    QTemporaryDir dir;
    platform::Application app;
    platform::TransferLog log(dir.filePath("transfer.log").toStdString());
    sftp::SftpSession session(app);
    sftptest::WriteBytes(dir.filePath("job.ini"), "[FTP]\r\nProtocol=SFTP\r\nHost=sftp.example.org\r\n"
                                                  "UserID=alice\r\nPassword=pa55word\r\n" +
                                                      c.keys + "[Files]\r\nType=0\r\n");
    sftp::ConfigureFromJob(session, platform::IniFile(dir.filePath("job.ini").toStdString()), log);

    EXPECT_EQ(session.Host, "sftp.example.org");
    EXPECT_EQ(session.UserID, "alice");
    EXPECT_EQ(session.Password, "pa55word");
    EXPECT_EQ(session.Port, c.port);
    EXPECT_EQ(session.StallTimeout, c.stallTimeout);
    EXPECT_EQ(session.KnownHostsFile, Home(c.knownHosts));
    EXPECT_EQ(session.KeyFile, Home(c.keyFile));
    // The whole log is compared, so one extra line, such as a password or key passphrase, fails
    // the test.
    EXPECT_EQ(sftptest::ReadBytes(dir.filePath("transfer.log")),
              "Debug: sftp.example.org\r\nDebug: alice\r\nDebug: " + std::to_string(c.port) + "\r\n");
}

// The cases fix the edges: a port of 21 is kept and not turned into 22, a stall timeout of 0 stays
// 0 while -5 falls back to 300, "~/" becomes the home folder, and quotes around a path are
// dropped.
INSTANTIATE_TEST_SUITE_P(
    Cases, SftpSessionSetup,
    ::testing::Values(
        SetupCase{"Defaults", "", 22, 300, "{H}/.ssh/known_hosts", ""},
        SetupCase{"WrittenPortStands", "Port=2222\r\nStallTimeout=0\r\n", 2222, 0, "{H}/.ssh/known_hosts", ""},
        SetupCase{"PortTwentyOneStands", "Port=21\r\nStallTimeout=-5\r\n", 21, 300, "{H}/.ssh/known_hosts", ""},
        SetupCase{"FilesFromTheHome",
                  "KnownHostsFile=~/hosts\r\nKeyFile=~/.ssh/id_ed25519\r\nKeyPassphrase=secret phrase\r\n", 22, 300,
                  "{H}/hosts", "{H}/.ssh/id_ed25519"},
        SetupCase{"AbsoluteFiles", "KnownHostsFile=\"/etc/ssh/known\"\r\nKeyFile=/keys/a\r\n", 22, 300,
                  "/etc/ssh/known", "/keys/a"}),
    [](const ::testing::TestParamInfo<SetupCase>& info) { return std::string(info.param.name); });

} // namespace
