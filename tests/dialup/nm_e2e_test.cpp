// The built agent re-dials a NetworkManager profile before it retries a
// file: a job whose first attempt fails, with DIALUP naming a profile of
// the NetworkManager mock (nm_mock.h). Waits out the agent's 10-second
// retry pause.

#include "nm_mock.h"

#include "support/agent_sandbox.h"
#include "support/ftp_servers.h"

#include <gtest/gtest.h>

#include <QDir>

#include <algorithm>
#include <string>
#include <vector>

namespace {

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// The index of the first line at or after from that begins with prefix;
// lines.size() when there is none.
std::size_t Find(const std::vector<std::string>& lines, std::size_t from, const std::string& prefix)
{
    for (std::size_t i = from; i < lines.size(); ++i) {
        if (lines[i].rfind(prefix, 0) == 0)
            return i;
    }
    return lines.size();
}

TEST(NetworkManagerEndToEnd, RedialsTheProfileBeforeTheRetry)
{
    const std::string password = "Vpn-pw-73c1";
    testsupport::ScriptedFtpServer server("when RETR f.bin #1 : data-limit 30000\n");
    std::string data(80000, '\0');
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7 % 251);
    testsupport::WriteFileBytes(server.rootPath("f.bin"), data);

    dialuptest::NmMock mock;
    mock.AddProfile("Office VPN", "vpn");
    mock.SetActivationPlan("Office VPN", "1@50,secrets:vpn:" + password + "@50,2@50");
    const std::string stored = mock.ProfileText("Office VPN");

    testsupport::AgentSandbox sandbox;
    sandbox.extraEnvironment().insert("DBUS_SYSTEM_BUS_ADDRESS", dialuptest::PrivateSystemBusAddress());
    QDir().mkpath(sandbox.path("in"));
    testsupport::WriteFileBytes(sandbox.path("job.ini"),
                                "[FTP]\nHost=" + server.host() + "\nPort=" + std::to_string(server.port())
                                    + "\nUserID=u\nPassword=p\n"
                                      "[DIALUP]\nActive=1\nService=Office VPN\nUser=vpn-user\nPassword="
                                    + password + "\n[Files]\nNum=1\nFile1=f.bin\nDest1="
                                    + sandbox.path("in").toStdString() + "\n");
    const testsupport::AgentResult result = sandbox.run({sandbox.path("job.ini")}, 120000);
    ASSERT_TRUE(result.finished);

    const std::vector<std::string> lines = Lines(result.log);
    const std::size_t failed = Find(lines, 0, "Download [TRANSFER]: *** Failed  ");
    const std::size_t redial = Find(lines, failed, "Re-Dial [TRANSFER]: Try nr. 1  f.bin");
    const std::size_t retry = Find(lines, redial, "Download [TRANSFER]: Try nr. 1  f.bin");
    EXPECT_LT(failed, lines.size()) << result.log;
    EXPECT_LT(redial, lines.size()) << result.log;
    EXPECT_LT(retry, lines.size()) << result.log;
    EXPECT_EQ(testsupport::ReadFileBytes(sandbox.path("in/f.bin")), data);

    // The agent logs the re-dial once NetworkManager reported the profile
    // activated, which it did after taking the job's password.
    EXPECT_EQ(mock.Record(), (std::vector<std::string>{"register", "activate Office VPN",
                                                        "secrets vpn/password=(11 chars, matches)", "unregister"}));
    EXPECT_EQ(result.log.find(password), std::string::npos);
    EXPECT_EQ(result.standardError.find(password), std::string::npos);
    EXPECT_EQ(mock.ProfileText("Office VPN"), stored);
}

} // namespace
