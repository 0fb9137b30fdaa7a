/*
 * Drives one agent run inside a sandbox: write() stores the job with a hard link beside it,
 * start() launches the agent on it, and finish() waits and gathers the outcome. Finished is read
 * through the link, so it stays readable once the job file is gone.
 */
#include "e2e_support.h"

namespace jobtest {

// --- AgentJob -----------------------------------------------------------------

AgentJob::AgentJob() = default;

std::string AgentJob::path(const std::string& relative) const
{
    return sandbox_.path(QString::fromStdString(relative)).toStdString();
}

std::string AgentJob::folder(const std::string& relative) const
{
    return MakeFolder(path(relative));
}

namespace {
std::string LinkPath(const AgentJob& job)
{
    return job.path("job-link.ini");
}
} // namespace

void AgentJob::write(const JobSpec& job)
{
    WriteJob(jobPath(), LinkPath(*this), job);
}

std::unique_ptr<QProcess> AgentJob::start()
{
    return sandbox_.start({QString::fromStdString(jobPath())});
}

// The log, the job file and Finished are looked at after the sandbox's wait, so they show the
// state the run left.
JobRun AgentJob::finish(QProcess& process, int timeoutMs)
{
    JobRun run;
    run.result = sandbox_.finish(process, timeoutMs);
    run.lines = SplitLines(run.result.log);
    run.jobDeleted = !Exists(jobPath());
    run.finished = finished();
    return run;
}

std::optional<std::string> AgentJob::finished() const
{
    return FinishedOf(LinkPath(*this));
}

JobRun AgentJob::run(int timeoutMs)
{
    auto process = start();
    return finish(*process, timeoutMs);
}

} // namespace jobtest
