#pragma once

// THamristMain: the agent's main window and the spine of a run. Start-up
// (FormCreate), the first show (FormShow: the job's HideForm, the transfer
// list, Timer1 or Halta), the run step (Timer1Timer: job load, "Connected
// to", RunTransfers, Disconnect), the close (HaltaTimer, FormClose: the job
// file deleted, the lists and the FTP client released) and the Cancel.

#include "agent/app_exception.h"
#include "agent/form/hamrist_main_form.h"
#include "ftp/session_events.h"
#include "platform/one_shot_timer.h"
#include "platform/run_state.h"
#include "platform/transfer_log.h"

#include <QEvent>

#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <vector>

namespace ftp {
class FtpClient;
}
namespace dialup {
class TagRas;
}
namespace remote {
class Connection;
}

namespace agent {

// THamristMain: the main window HamristMain with its lifecycle (see above).
class THamristMain : public HamristMainForm {
    Q_OBJECT
public:
    // WM_HIDEAGENT: the event the window sends itself when the job asks
    // for a hidden agent.
    static constexpr int WM_HIDEAGENT = 2494;

    // The run step's calls into the job engine and the job's session. The
    // window fills them with the real ones; tests may put doubles in.
    struct RunSteps {
        std::function<void()> loadJob;
        std::function<void()> runTransfers;
        std::function<void()> disconnect;
        std::function<bool()> controlConnected;
        std::function<void()> abortTransfer;
    };

    // arguments: the command line without the program name.
    THamristMain(platform::Application& app, std::vector<std::string> arguments,
                 std::string logPath = platform::TransferLog::DefaultPath(),
                 QWidget* parent = nullptr);
    ~THamristMain() override;

    platform::RunState& state() { return state_; }
    platform::TransferLog& transferLog() { return log_; }
    ftp::FtpClient* ftpClient() { return FTP.get(); }
    RunSteps& runSteps() { return steps_; }
    bool running() const { return running_; }

    void WriteLog(const std::string& message) { log_.WriteLog(message); }

    // --- components ----------------------------------------------------
    TAppException AppException1;   // the unhandled-exception logger (writes and shows nothing)
    platform::OneShotTimer Timer1; // the 40 ms run-step timer, armed by FormShow with a job
    platform::OneShotTimer Halta;  // the 100 ms close timer

    // --- handlers ------------------------------------------------------
    void FormCreate();                      // creation: exception hook, JobFile, language argument
    void FormShow() override;               // first show: HideForm, the lists, Timer1 or Halta
    bool FormCloseQuery() override;         // close request: a running run winds down first
    void FormClose() override;              // close: job file deleted, lists and client released
    void Timer1Timer();                     // the run step: job load, RunTransfers, Disconnect
    void HaltaTimer();                      // Halta's handler: closes the window
    void Button1Click() override;           // Cancel (also "Cancel and Close" of the tray menu)
    void Togglevisibility1Click() override; // "Toggle visibility": flips NoTask1's HideForm

protected:
    // The window procedure: handles WM_HIDEAGENT, passes everything else on.
    bool event(QEvent* e) override;

private:
    void applyLanguageArgument();
    void releaseFtpClient();
    void logTimed(const std::string& detail);

    std::vector<std::string> arguments_;
    platform::RunState state_;
    platform::TransferLog log_;
    std::unique_ptr<ftp::FtpClient> FTP;    // the FTP client component; its events go to ftpEvents_
    std::unique_ptr<dialup::TagRas> Dialup; // the dial-up component (TagRas) for re-dials
    std::unique_ptr<ftp::FtpSessionEvents> ftpEvents_; // the FTPxxx event handlers
    // The job's session: FTP through the client above, or SFTP when the job asks for it.
    std::unique_ptr<remote::Connection> remote_;
    RunSteps steps_;
    bool running_ = false;
};

// Reads the language argument: used only when its first character is "1"
// to "9" and the whole text is a decimal number from 0 to 255.
std::optional<int> ParseLanguageArgument(const std::string& argument);

} // namespace agent
