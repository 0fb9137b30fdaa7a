/*
 * Fills a session's connection settings from one section of a job file, with defaults for missing
 * keys. It only sets fields and writes log lines; nothing connects here.
 */
#include "sftp/session_setup.h"

#include "platform/ini_file.h"
#include "platform/transfer_log.h"
#include "sftp/host_key.h"
#include "sftp/sftp_session.h"

namespace sftp {

namespace {

constexpr const char* kSection = "FTP";
constexpr int kDefaultPort = 22;
constexpr int kDefaultTimeout = 60000;
// Seconds without progress before an operation fails, as for FTP.
constexpr int kDefaultStallTimeout = 300;

// "~/keys/id" becomes the home directory followed by "/keys/id". A form such as "~name/x" comes
// back unchanged, and so does an empty path, which keeps an unset KeyFile empty.
std::string HomeRelative(const std::string& path)
{
    if (path == "~" || path.rfind("~/", 0) == 0)
        return UserHomeDirectory() + path.substr(1);
    return path;
}

} // namespace

void ConfigureFromJob(SftpSession& session, const platform::IniFile& job, platform::TransferLog& log)
{
    session.Host = job.ReadString(kSection, "Host", "");
    log.WriteLog("Debug: " + session.Host);
    session.UserID = job.ReadString(kSection, "UserID", "");
    log.WriteLog("Debug: " + session.UserID);
    // Unlike host, user and port, this value must not get a log line; the same holds for
    // KeyPassphrase.
    session.Password = job.ReadString(kSection, "Password", "");
    session.Port = job.ReadInteger(kSection, "Port", kDefaultPort);
    log.WriteLog("Debug: " + std::to_string(session.Port));
    session.Timeout = job.ReadInteger(kSection, "TimeOut", kDefaultTimeout);
    // A negative value, as one that is not a number, gives the default.
    const int stall = job.ReadInteger(kSection, "StallTimeout", kDefaultStallTimeout);
    // Zero is kept and turns the stall check off, as the session tests for a value above 0; -5
    // gives 300.
    session.StallTimeout = stall >= 0 ? stall : kDefaultStallTimeout;
    session.HostKeyFingerprint = job.ReadString(kSection, "HostKeyFingerprint", "");
    const std::string knownHosts = job.ReadString(kSection, "KnownHostsFile", "");
    session.KnownHostsFile = knownHosts.empty() ? DefaultKnownHostsFile() : HomeRelative(knownHosts);
    session.KeyFile = HomeRelative(job.ReadString(kSection, "KeyFile", ""));
    session.KeyPassphrase = job.ReadString(kSection, "KeyPassphrase", "");
}

} // namespace sftp
