#pragma once

// The SFTP half of the job load: the session's settings from the job file's
// "FTP" section, with the same three "Debug: " lines as FTP (host, user,
// port) and no secret.

namespace platform {
class IniFile;
class TransferLog;
}

namespace sftp {

class SftpSession;

// Host (logged), UserID (logged), Password, Port (default 22; logged),
// TimeOut, StallTimeout, HostKeyFingerprint, KnownHostsFile (default
// ~/.ssh/known_hosts of the running user), KeyFile, KeyPassphrase. A
// leading "~/" in the two file names stands for the running user's home.
void ConfigureFromJob(SftpSession& session, const platform::IniFile& job, platform::TransferLog& log);

} // namespace sftp
