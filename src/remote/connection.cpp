/*
 * Picks a job's session from its Protocol key and routes configuration and connect to it.
 * ConfigureFromJob must come before ConnectForJob: it fixes the protocol and, for SFTP, creates
 * the session. The FTP backend is made at construction around the caller's client, so session()
 * works before any job is read.
 */
#include "remote/connection.h"

#include "ftp/session_setup.h"
#include "platform/date_time_text.h"
#include "platform/ini_file.h"
#include "platform/transfer_log.h"
#include "remote/ftp_backend.h"
#include "remote/sftp_module.h"

#include <QString>

#include <stdexcept>

namespace remote {

namespace {

constexpr const char* kSection = "FTP";

// Keys of FTP's data connection and TLS, which SFTP has no use for.
constexpr const char* kFtpOnlyKeys[] = {"Passive", "TLS", "TLSCAFile", "TLSFingerprint"};

// One line naming the FTP-only keys the job sets, when it sets any.
void LogIgnoredKeys(const platform::IniFile& job, platform::TransferLog& log)
{
    std::string named;
    for (const char* key : kFtpOnlyKeys)
        if (job.ValueExists(kSection, key))
            named += (named.empty() ? "" : ", ") + std::string(key);
    if (!named.empty())
        log.WriteLog("Debug: ignored with Protocol SFTP: " + named);
}

} // namespace

Protocol ReadProtocol(const platform::IniFile& job)
{
    const std::string value = job.ReadString(kSection, "Protocol", "");
    const QString name = QString::fromStdString(value);
    if (value.empty() || name.compare(QLatin1String("FTP"), Qt::CaseInsensitive) == 0)
        return Protocol::Ftp;
    if (name.compare(QLatin1String("SFTP"), Qt::CaseInsensitive) == 0)
        return Protocol::Sftp;
    throw std::runtime_error("Protocol \"" + value + "\" is not supported (FTP or SFTP)");
}

Connection::Connection(platform::Application& app, ftp::FtpClient& ftp, platform::RunState& state,
                       platform::TransferLog& log, platform::AgentView& view)
    : app_(app), ftpClient_(ftp), state_(state), log_(log), view_(view),
      ftp_(std::make_unique<FtpBackend>(ftp))
{
}

// Defined here because deleting ftp_ needs the complete FtpBackend, which the header only
// forward-declares.
Connection::~Connection() = default;

void Connection::ConfigureFromJob(const platform::IniFile& job)
{
    protocol_ = ReadProtocol(job);
    if (protocol_ == Protocol::Ftp) {
        ftp::ConfigureFromJob(ftpClient_, job, log_);
        return;
    }
    if (!job.ReadString(kSection, "Proxy", "").empty())
        throw std::runtime_error("Proxy cannot be used with Protocol SFTP");
    // Comes after the Proxy check, so a refused job loads no module, and before the ignored keys
    // are logged.
    sftp_ = LoadSftpModule()(app_, state_, log_, view_, job);
    LogIgnoredKeys(job, log_);
}

void Connection::ConnectForJob()
{
    if (protocol_ == Protocol::Ftp) {
        ftp::ConnectForJob(ftpClient_, log_);
        return;
    }
    try {
        sftp_->Connect();
    } catch (const std::exception& e) {
        log_.WriteLog(platform::TimedLine(std::string("Connect error: ") + e.what()));
        // Rethrown with its original type; if WriteLog itself throws, that error leaves instead.
        throw;
    }
}

Session& Connection::session()
{
    // With SFTP this needs a ConfigureFromJob that returned normally, since sftp_ is null until
    // the module has made the session.
    if (protocol_ == Protocol::Sftp)
        return *sftp_;
    return *ftp_;
}

} // namespace remote
