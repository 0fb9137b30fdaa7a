#include "ftp/session_setup.h"

#include "ftp/ftp_client.h"
#include "platform/date_time_text.h"
#include "platform/ini_file.h"
#include "platform/transfer_log.h"

namespace ftp {

namespace {
constexpr const char* kSection = "FTP";
// Seconds without progress before an operation fails (lftp's default too).
constexpr int kDefaultStallTimeout = 300;
}

void ConfigureFromJob(FtpClient& client, const platform::IniFile& job, platform::TransferLog& log)
{
    client.Host = job.ReadString(kSection, "Host", "");
    log.WriteLog("Debug: " + client.Host);
    client.UserID = job.ReadString(kSection, "UserID", "");
    log.WriteLog("Debug: " + client.UserID);
    client.Password = job.ReadString(kSection, "Password", "");
    client.Port = job.ReadInteger(kSection, "Port", 21);
    log.WriteLog("Debug: " + std::to_string(client.Port));
    client.Proxy = job.ReadString(kSection, "Proxy", "");
    client.ProxyPort = job.ReadInteger(kSection, "ProxyPort", 21);
    client.ProxyUser = job.ReadString(kSection, "ProxyUser", "");
    client.ProxyPassword = job.ReadString(kSection, "ProxyPassword", "");
    client.ProxyType = job.ReadInteger(kSection, "ProxyType", 0) == 0 ? ProxyKind::proxyUserAfterLogin
                                                                     : ProxyKind::proxyProxyUserLoginUser;
    client.Timeout = job.ReadInteger(kSection, "TimeOut", 60000);
    // An unattended run must not wait for ever on a stalled server: a
    // negative value, as one that is not a number, gives the default.
    const int stall = job.ReadInteger(kSection, "StallTimeout", kDefaultStallTimeout);
    client.StallTimeout = stall >= 0 ? stall : kDefaultStallTimeout;
}

void ConnectForJob(FtpClient& client, platform::TransferLog& log)
{
    client.ReportLevel = 1;
    try {
        client.Connect();
    } catch (const std::exception& e) {
        log.WriteLog(platform::TimedLine(std::string("Connect error: ") + e.what()));
        throw;
    }
}

} // namespace ftp
