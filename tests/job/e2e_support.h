#pragma once

// Runs of the built agent for whole-job tests: a job file written into the
// agent's own sandbox (with a hard link that outlives the agent's deletion
// of the job), and the run's outcome.

#include "job_test_support.h"
#include "support/agent_sandbox.h"

#include <QProcess>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace jobtest {

struct JobRun {
    testsupport::AgentResult result;
    std::vector<std::string> lines; // transfer.log
    bool jobDeleted = false;
    std::optional<std::string> finished; // FTP Finished as the agent left it
};

// One agent sandbox with a job file in it.
class AgentJob {
public:
    AgentJob();

    testsupport::AgentSandbox& sandbox() { return sandbox_; }
    // A path inside the sandbox (created folders: see folder()).
    std::string path(const std::string& relative) const;
    std::string folder(const std::string& relative) const; // created
    std::string jobPath() const { return path("job.ini"); }

    void write(const JobSpec& job);
    // FTP Finished as the job file holds it now, read through a hard link
    // made when it was written, so also after the agent deleted the file.
    std::optional<std::string> finished() const;
    JobRun run(int timeoutMs = 120000);
    std::unique_ptr<QProcess> start();
    JobRun finish(QProcess& process, int timeoutMs = 120000);

private:
    testsupport::AgentSandbox sandbox_;
};

} // namespace jobtest
