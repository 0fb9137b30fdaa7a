// The Protocol key: FTP when it is missing, empty or FTP in any case, SFTP
// in any case, and a job error with the value named for anything else.

#include "platform/ini_file.h"
#include "remote/connection.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

namespace {

struct ProtocolCase {
    const char* line; // the FTP section's Protocol line; empty: none
    std::optional<remote::Protocol> protocol;
    const char* error;
};

class ProtocolKey : public ::testing::TestWithParam<ProtocolCase> {};

TEST_P(ProtocolKey, NamesFtpOrSftpOrFailsTheJob)
{
    const ProtocolCase& c = GetParam();
    QTemporaryDir dir;
    const std::string path = dir.filePath("job.ini").toStdString();
    std::ofstream(path) << "[ftp]\r\nHost=h\r\n" << c.line << "\r\n[Files]\r\nType=0\r\n";
    const platform::IniFile job(path);
    if (c.protocol) {
        EXPECT_EQ(remote::ReadProtocol(job), *c.protocol);
        return;
    }
    try {
        remote::ReadProtocol(job);
        FAIL() << "no job error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), c.error);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Values, ProtocolKey,
    ::testing::Values(ProtocolCase{"", remote::Protocol::Ftp, ""},
                      ProtocolCase{"Protocol=", remote::Protocol::Ftp, ""},
                      ProtocolCase{"protocol=ftp", remote::Protocol::Ftp, ""},
                      ProtocolCase{"PROTOCOL = FTP ", remote::Protocol::Ftp, ""},
                      ProtocolCase{"Protocol=SFTP", remote::Protocol::Sftp, ""},
                      ProtocolCase{"Protocol=\"sFtP\"", remote::Protocol::Sftp, ""},
                      ProtocolCase{"Protocol=ssh", std::nullopt, "Protocol \"ssh\" is not supported (FTP or SFTP)"},
                      ProtocolCase{"Protocol=SFTP2", std::nullopt, "Protocol \"SFTP2\" is not supported (FTP or SFTP)"},
                      ProtocolCase{"Protocol=FTPS", std::nullopt, "Protocol \"FTPS\" is not supported (FTP or SFTP)"}));

} // namespace
