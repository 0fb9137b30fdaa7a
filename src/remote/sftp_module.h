#pragma once

// The SFTP session lives in a module of its own (transfer-agent-sftp.so,
// with libssh2 and OpenSSL's libcrypto behind it), loaded when the first
// SFTP job asks for it: an FTP job never maps those libraries.
//
// The module resolves the agent's own functions (the log, the window, the
// event loop) from the program that loads it, which exports them.

#include "platform/forward.h"

#include <memory>

namespace remote {

class Session;

// A new SFTP session configured from the job's FTP section (with its
// "Debug: " lines); throws the job's setting errors.
using SftpSessionFactory = std::unique_ptr<Session> (*)(platform::Application& app, platform::RunState& state,
                                                        platform::TransferLog& log, platform::AgentView& view,
                                                        const platform::IniFile& job);

// The module's file name and the name of its one entry point.
inline constexpr const char* kSftpModuleName = "transfer-agent-sftp.so";
inline constexpr const char* kSftpFactorySymbol = "agent_create_sftp_session";

// Loads the module on the first call (it stays loaded for the process's
// life) and returns its factory. It is looked for beside the program, then
// in the installed module folder relative to it. A module that is missing
// or cannot be loaded throws, naming the module and the reason.
SftpSessionFactory LoadSftpModule();

} // namespace remote
