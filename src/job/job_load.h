#pragma once

// The job load: reads the job file's FTP and DIALUP values in their fixed
// order, writes Finished=0 and connects.

#include "platform/forward.h"

namespace remote {
class Connection;
}
namespace dialup {
class TagRas;
}

namespace job {

struct JobContext {
    platform::Application& app;
    platform::RunState& state;
    platform::TransferLog& log;
    platform::AgentView& view;
    remote::Connection& remote; // the job's session, chosen by its Protocol
    dialup::TagRas& dialup;
    // The pause before each retry of a file. Tests shorten it; the agent
    // keeps this value (the status line says "Retrying in 10 seconds...").
    int retryPauseSeconds = 10;
};

// Hides the agent when HideForm was read as true, then Name (application
// title, caption "FTP Transfer - <name>"), Remove Source, Protocol and its keys,
// the four DIALUP values, Finished=0, then the connect. Errors leave it.
void LoadJob(JobContext& ctx);

} // namespace job
