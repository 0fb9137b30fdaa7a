#include "agent/hamrist_main.h"

#include "agent/form/multi_lang.h"
#include "agent/form/no_task.h"
#include "dialup/ag_ras.h"
#include "ftp/ftp_client.h"
#include "job/job_load.h"
#include "job/transfer_driver.h"
#include "platform/application.h"
#include "platform/date_time_text.h"
#include "platform/file_io.h"
#include "platform/ini_file.h"
#include "remote/connection.h"

#include <QCoreApplication>

namespace agent {

namespace {

const QEvent::Type kHideAgentEvent = static_cast<QEvent::Type>(QEvent::User + THamristMain::WM_HIDEAGENT);

} // namespace

std::optional<int> ParseLanguageArgument(const std::string& argument)
{
    if (argument.empty() || argument[0] < '1' || argument[0] > '9')
        return std::nullopt;
    const auto value = platform::ParseProfileInteger(argument);
    if (!value || *value < 0 || *value > 255)
        return std::nullopt;
    return *value;
}

THamristMain::THamristMain(platform::Application& app, std::vector<std::string> arguments,
                           std::string logPath, QWidget* parent)
    : HamristMainForm(app, parent),
      Timer1(app, 40, [this] { Timer1Timer(); }, this),
      Halta(app, 100, [this] { HaltaTimer(); }, this),
      arguments_(std::move(arguments)),
      log_(std::move(logPath))
{
    log_.setStatusSink([this](const std::string& text) { setStatusText(text); });

    FTP = std::make_unique<ftp::FtpClient>(app_);
    Dialup = std::make_unique<dialup::TagRas>(app_);
    Dialup->ForceService = false;
    ftpEvents_ = std::make_unique<ftp::FtpSessionEvents>(*FTP, state_, log_, *this);
    ftpEvents_->Wire();
    remote_ = std::make_unique<remote::Connection>(app_, *FTP, state_, log_, *this);

    AppException1.ShowExcep = false;

    steps_.loadJob = [this] {
        job::JobContext ctx{app_, state_, log_, *this, *remote_, *Dialup};
        job::LoadJob(ctx);
    };
    steps_.runTransfers = [this] {
        job::JobContext ctx{app_, state_, log_, *this, *remote_, *Dialup};
        job::RunTransfers(ctx);
    };
    steps_.disconnect = [this] { remote_->session().Disconnect(); };
    steps_.controlConnected = [this] { return remote_ && remote_->session().ControlConnected(); };
    steps_.abortTransfer = [this] { remote_->session().AbortTransfer(); };

    FormCreate();
}

THamristMain::~THamristMain()
{
    // A window destroyed without a close still releases its client first,
    // while the handlers it reports to are alive.
    releaseFtpClient();
}

void THamristMain::FormCreate()
{
    app_.setExceptionHook([this](const std::exception& e) { AppException1.HandleAppException(e); });
    state_.JobFile = arguments_.empty() ? std::string() : arguments_[0];
    if (arguments_.size() >= 2) {
        try {
            applyLanguageArgument();
        } catch (...) {
            // A language that cannot be applied leaves the design language.
        }
    }
}

void THamristMain::applyLanguageArgument()
{
    if (const auto language = ParseLanguageArgument(arguments_[1]))
        MultiLang1->setActiveLanguage(*language);
}

void THamristMain::FormShow()
{
    state_.Cancelled = false;
    state_.HideForm = platform::IniFile(state_.JobFile).ReadBool("FTP", "HideForm", false);
    if (state_.HideForm) {
        move(-5000, y());
        // Off every screen for good: the window is never mapped, and so the
        // display never asks it to paint.
        setAttribute(Qt::WA_DontShowOnScreen, true);
        QEvent hide(kHideAgentEvent);
        QCoreApplication::sendEvent(this, &hide);
    }
    state_.Lists = std::make_unique<platform::TransferList>();
    if (!arguments_.empty() && platform::IsRegularFile(state_.JobFile))
        Timer1.setEnabled(true);
    else
        Halta.setEnabled(true);
}

bool THamristMain::event(QEvent* e)
{
    if (e->type() == kHideAgentEvent) {
        app_.minimize();
        NoTask1->setHideForm(true);
        return true;
    }
    return HamristMainForm::event(e);
}

void THamristMain::logTimed(const std::string& detail)
{
    WriteLog(platform::TimedLine(detail));
}

void THamristMain::Timer1Timer()
{
    Timer1.setEnabled(false);
    running_ = true;
    // Whatever happens below, logging included, the window closes afterwards.
    struct ArmHaltaOnExit {
        THamristMain& w;
        ~ArmHaltaOnExit()
        {
            w.running_ = false;
            w.Halta.setEnabled(true);
        }
    } armHalta{*this};

    try {
        steps_.loadJob();
        logTimed("Connected to " + remote_->session().Host());
        try {
            steps_.runTransfers();
        } catch (const std::exception& e) {
            logTimed(std::string("Transfer error: ") + e.what());
        }
        // The agent's own disconnect is an expected one.
        state_.Cancelled = true;
        try {
            steps_.disconnect();
        } catch (...) {
            // A clean-up step: the run is over, and the close follows anyway.
        }
        state_.Cancelled = true;
    } catch (const std::exception& e) {
        logTimed(std::string("Connect error: ") + e.what());
    }
}

void THamristMain::HaltaTimer()
{
    Halta.setEnabled(false);
    close();
}

bool THamristMain::FormCloseQuery()
{
    app_.setTerminating();
    if (!running_)
        return true;
    // The run is still active further down the stack: let it wind down
    // first. Every wait ends now that the application is terminating, a
    // running transfer is aborted, and the run step arms Halta when it
    // returns, which closes the window for good.
    try {
        if (steps_.controlConnected())
            steps_.abortTransfer();
    } catch (...) {
        // The run ends by itself now that the application is terminating;
        // a failed abort only makes that take longer.
    }
    return false;
}

void THamristMain::FormClose()
{
    // A timer already due in the event loop's current pass would still
    // fire after the close: the run step would start on a released client.
    Timer1.setEnabled(false);
    Halta.setEnabled(false);
    // Only a job file is deleted: a path that names anything else (a
    // folder, a device, a FIFO) is left as it is, like a missing one.
    platform::RemoveRegularFile(state_.JobFile);
    state_.Lists.reset();
    releaseFtpClient();
    QCoreApplication::exit(0);
}

void THamristMain::releaseFtpClient()
{
    try {
        remote_.reset();
        FTP.reset();
    } catch (...) {
        // Releasing the client is clean-up at the close: nothing is left to
        // report to, and the close must complete.
    }
}

void THamristMain::Button1Click()
{
    state_.Cancelled = true;
    std::exception_ptr logError;
    try {
        WriteLog("       [TRANSFER]: Transfer canceled by user !");
    } catch (...) {
        logError = std::current_exception();
    }
    try {
        if (steps_.controlConnected())
            steps_.abortTransfer();
    } catch (...) {
        // The cancel goes on without the abort: Halta closes the agent all
        // the same, and the close winds the run down.
    }
    Halta.setEnabled(true);
    if (logError)
        std::rethrow_exception(logError);
}

void THamristMain::Togglevisibility1Click()
{
    NoTask1->setHideForm(!NoTask1->hideForm());
}

} // namespace agent
