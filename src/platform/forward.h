#pragma once

// Declarations of the platform types that the client, session and job layers
// pass on by reference, for headers that need no more than their names.

namespace platform {
class AgentView;
class Application;
class IniFile;
class TransferLog;
struct RunState;
} // namespace platform
