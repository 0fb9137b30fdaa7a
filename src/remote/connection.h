#pragma once

// Connection: the session of a job, by the protocol its job file names.
//
// The FTP client is the window's (it exists before any job is read and its
// events are wired there); an SFTP session is made when a job asks for it,
// by the SFTP module, which is loaded then.
// Until a job is configured, the session is the FTP one.

#include "platform/forward.h"
#include "remote/session.h"

#include <memory>

namespace ftp {
class FtpClient;
}

namespace remote {

class FtpBackend;

enum class Protocol { Ftp, Sftp };

class Connection {
public:
    Connection(platform::Application& app, ftp::FtpClient& ftp, platform::RunState& state,
               platform::TransferLog& log, platform::AgentView& view);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Reads Protocol from the job's FTP section, then that protocol's keys
    // (with their "Debug: " lines). A Protocol other than FTP or SFTP, and
    // a Proxy with SFTP, are job errors thrown before anything is sent, as
    // is an SFTP module that cannot be loaded.
    void ConfigureFromJob(const platform::IniFile& job);

    // The job load's connect; a failure is logged as
    // "<date-time> [TRANSFER]: Connect error: <message>" and thrown on.
    void ConnectForJob();

    Protocol protocol() const { return protocol_; }
    Session& session();

private:
    platform::Application& app_;
    ftp::FtpClient& ftpClient_;
    platform::RunState& state_;
    platform::TransferLog& log_;
    platform::AgentView& view_;
    std::unique_ptr<FtpBackend> ftp_;
    std::unique_ptr<Session> sftp_;
    Protocol protocol_ = Protocol::Ftp;
};

// The Protocol key: "FTP" (also when it is missing or empty) or "SFTP",
// matched without regard to case. Anything else throws the job error.
Protocol ReadProtocol(const platform::IniFile& job);

} // namespace remote
