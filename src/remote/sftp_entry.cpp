// The SFTP module's entry point: what LoadSftpModule() looks up.

#include "remote/sftp_backend.h"
#include "remote/sftp_module.h"
#include "sftp/session_setup.h"

extern "C" __attribute__((visibility("default"))) std::unique_ptr<remote::Session>
agent_create_sftp_session(platform::Application& app, platform::RunState& state, platform::TransferLog& log,
                          platform::AgentView& view, const platform::IniFile& job)
{
    auto backend = std::make_unique<remote::SftpBackend>(app, state, log, view);
    sftp::ConfigureFromJob(backend->client(), job, log);
    return backend;
}

// The entry point has the factory's type.
static_assert(std::is_same_v<decltype(&agent_create_sftp_session), remote::SftpSessionFactory>);
