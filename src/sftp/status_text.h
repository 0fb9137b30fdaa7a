#pragma once

// The words for SFTP status codes, in the log's lines and in error messages.

#include <string>

namespace sftp {

// "ok", "no such file", "permission denied", "failure", ...; "status N" for a
// code without a name.
std::string StatusText(int status);

// The message of a request the server refused, as the transfer log shows it
// after "*** Failed  ": "No such file: /out/a.txt (SFTP status 2)".
std::string StatusMessage(int status, const std::string& path);

} // namespace sftp
