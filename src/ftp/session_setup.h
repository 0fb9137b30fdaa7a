#pragma once

// The FTP half of the job load: the client's settings from the job file's
// "FTP" section, the three "Debug: " lines, and the connect with its
// "Connect error: " line.

namespace platform {
class IniFile;
class TransferLog;
}

namespace ftp {

class FtpClient;

// Host (logged), UserID (logged), Password, Port (logged), Proxy, ProxyPort,
// ProxyUser, ProxyPassword, ProxyType, TimeOut, StallTimeout, in that order.
void ConfigureFromJob(FtpClient& client, const platform::IniFile& job, platform::TransferLog& log);

// ReportLevel 1, then Connect; a failure is logged as
// "<date-time> [TRANSFER]: Connect error: <message>" and thrown on unchanged.
void ConnectForJob(FtpClient& client, platform::TransferLog& log);

} // namespace ftp
