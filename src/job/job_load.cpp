#include "job/job_load.h"

#include "dialup/ag_ras.h"
#include "platform/agent_view.h"
#include "platform/application.h"
#include "platform/ini_file.h"
#include "platform/run_state.h"
#include "platform/transfer_log.h"
#include "remote/connection.h"

namespace job {

namespace {

// DIALUP Active: a number in the job decides; otherwise the answer of the
// dial-up component now. The component is only asked when the answer is
// needed, so a RAS failure cannot end a job that states the flag.
bool ReadDialupActive(const platform::IniFile& job, dialup::TagRas& dialup)
{
    if (job.ValueExists("DIALUP", "Active")) {
        if (const auto value = platform::ParseProfileInteger(job.ReadString("DIALUP", "Active", "")))
            return *value != 0;
    }
    return dialup.IsConnected();
}

} // namespace

void LoadJob(JobContext& ctx)
{
    platform::RunState& state = ctx.state;
    const platform::IniFile job(state.JobFile);

    if (state.HideForm)
        ctx.view.hideForJob();

    ctx.app.setTitle(job.ReadString("FTP", "Name", ""));
    ctx.view.setCaption("FTP Transfer - " + job.ReadString("FTP", "Name", ""));
    state.RemoveSource = job.ReadBool("FTP", "Remove Source", false);

    ctx.remote.ConfigureFromJob(job);

    state.DialupService = job.ReadString("DIALUP", "Service", ctx.dialup.Service());
    state.DialupUser = job.ReadString("DIALUP", "User", ctx.dialup.UserName);
    state.DialupPassword = job.ReadString("DIALUP", "Password", ctx.dialup.Password);
    state.DialupActive = ReadDialupActive(job, ctx.dialup);

    job.WriteInteger("FTP", "Finished", 0);

    ctx.remote.ConnectForJob();
}

} // namespace job
