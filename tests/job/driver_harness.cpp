#include "driver_harness.h"

#include "dialup/ag_ras.h"
#include "ftp/ftp_client.h"
#include "ftp/session_events.h"
#include "job/job_load.h"
#include "job/transfer_driver.h"
#include "support/ftp_servers.h"

#include <stdexcept>

namespace jobtest {

DriverRun::DriverRun() : log_(dir_.filePath("transfer.log").toStdString())
{
    if (!dir_.isValid())
        throw std::runtime_error("no temporary folder for the run");
    log_.setStatusSink([this](const std::string& text) { view.setStatusText(text); });
    state.JobFile = jobPath();
    state.Lists = std::make_unique<platform::TransferList>();
    dialup_ = std::make_unique<dialup::TagRas>(app);
    dialup_->ForceService = false;
    ftp_ = std::make_unique<ftp::FtpClient>(app);
    events_ = std::make_unique<ftp::FtpSessionEvents>(*ftp_, state, log_, view);
    events_->Wire();
}

DriverRun::~DriverRun()
{
    // The release of the client fires its handlers; they must still exist.
    view.onCall = nullptr;
    ftp_.reset();
}

std::string DriverRun::path(const std::string& relative) const
{
    return dir_.filePath(QString::fromStdString(relative)).toStdString();
}

std::string DriverRun::folder(const std::string& relative) const
{
    return MakeFolder(path(relative));
}

void DriverRun::write(const JobSpec& job)
{
    WriteJob(jobPath(), path("job-link.ini"), job);
}

DriverOutcome DriverRun::run()
{
    job::JobContext ctx{app, state, log_, view, *ftp_, *dialup_};
    ctx.retryPauseSeconds = 0;
    DriverOutcome outcome;

    // Without a pause, a row that keeps failing would be retried at full
    // speed for ever: after kPauseLimit pauses the application closes, the
    // run ends and the test fails on what it finds.
    const auto testHand = view.onCall;
    int pauses = 0;
    view.onCall = [&](const std::string& call) {
        if (call == "status Retrying in 10 seconds..." && ++pauses > kPauseLimit)
            app.setTerminating();
        if (testHand)
            testHand(call);
    };
    struct RestoreHand {
        testsupport::RecordingView& view;
        std::function<void(const std::string&)> hand;
        ~RestoreHand() { view.onCall = hand; }
    } restore{view, testHand};

    try {
        job::LoadJob(ctx);
        try {
            job::RunTransfers(ctx);
        } catch (const std::exception& e) {
            outcome.error = e.what();
        }
        state.Cancelled = true;
        try {
            ftp_->Disconnect();
        } catch (const std::exception&) {
            // As in the run step: the end of a run does not fail on its QUIT.
        }
    } catch (const std::exception& e) {
        outcome.error = e.what();
    }
    outcome.lines = SplitLines(ReadFile(log_.path()));
    outcome.finished = FinishedOf(jobPath());
    return outcome;
}

void DriverRun::cancel()
{
    state.Cancelled = true;
    if (ftp_->ControlConnected())
        ftp_->AbortTransfer();
}

std::vector<std::string> WireCommands(const testsupport::ScriptedFtpServer& server)
{
    std::vector<std::string> commands = server.commands();
    for (auto& line : commands)
        if (line.rfind("PORT ", 0) == 0)
            line = "PORT";
    return commands;
}

} // namespace jobtest
