#pragma once

// The transfer driver run in this process, wired as the main window wires
// it: the real FTP client with the session's event handlers, a transfer log
// and a job file in a temporary folder, a recording window double, the
// dial-up component and the run state. The pause before a retry is zero.

#include "job_test_support.h"

#include "platform/application.h"
#include "platform/run_state.h"
#include "platform/transfer_log.h"
#include "support/recording_view.h"

#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dialup {
class TagRas;
}
namespace testsupport {
class ScriptedFtpServer;
}
namespace ftp {
class FtpClient;
class FtpSessionEvents;
}

namespace jobtest {

struct DriverOutcome {
    std::vector<std::string> lines;      // transfer.log
    std::optional<std::string> finished; // FTP Finished in the job file afterwards
    std::string error;                   // what left the job load or the driver; empty: nothing
};

class DriverRun {
public:
    DriverRun();
    ~DriverRun();
    DriverRun(const DriverRun&) = delete;
    DriverRun& operator=(const DriverRun&) = delete;

    // A path inside the temporary folder; folder() creates it.
    std::string path(const std::string& relative) const;
    std::string folder(const std::string& relative) const;
    std::string jobPath() const { return path("job.ini"); }
    void write(const JobSpec& job);

    // The job as the run step runs it: the job load (which connects), the
    // driver, then the disconnect, whose errors are dropped.
    DriverOutcome run();
    static constexpr int kPauseLimit = 50;

    // What the Cancel button does to the run: sets Cancelled and aborts a
    // running transfer.
    void cancel();

    platform::Application app;
    testsupport::RecordingView view; // onCall: the test's hand on the run
    platform::RunState state;

private:
    QTemporaryDir dir_;
    platform::TransferLog log_;
    std::unique_ptr<dialup::TagRas> dialup_;
    std::unique_ptr<ftp::FtpClient> ftp_;
    std::unique_ptr<ftp::FtpSessionEvents> events_;
};

// The commands the scripted server received, over all connections, with
// each PORT line cut to "PORT" (its address changes from run to run).
std::vector<std::string> WireCommands(const testsupport::ScriptedFtpServer& server);

} // namespace jobtest
