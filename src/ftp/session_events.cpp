/*
 * Connects the client's events to the log, the shared run state and the view. Wire installs the
 * handlers, and the client then calls them as a session goes on. Status, error and connection
 * events become log lines, packet events move the progress bar through ShowProgress, and the
 * events that could be answered are declined by setting handled to false. lastPercent_ carries the
 * painted percentage from one packet to the next and is reset when a transaction starts.
 */
#include "ftp/session_events.h"

#include "ftp/progress.h"
#include "platform/agent_view.h"
#include "platform/date_time_text.h"
#include "platform/run_state.h"
#include "platform/text.h"
#include "platform/transfer_log.h"

#include <cctype>

namespace ftp {

namespace {

// Upper case, then blanks and control characters removed from both ends.
std::string UpperTrimmed(const std::string& text)
{
    std::string result(platform::TrimBlanksAndControls(text));
    // toupper is undefined for negative values other than EOF, so a char above 127 must pass
    // through unsigned char first.
    for (char& c : result)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return result;
}

} // namespace

FtpSessionEvents::FtpSessionEvents(FtpClient& client, platform::RunState& state,
                                   platform::TransferLog& log, platform::AgentView& view)
    : client_(client), state_(state), log_(log), view_(view)
{
}

void FtpSessionEvents::Wire()
{
    // The handlers capture this, so the object must stay in place for as long as the client may
    // call them.
    client_.OnStatus = [this](const std::string& status) { FTPStatus(status); };
    client_.OnError = [this](std::uint16_t number, const std::string& message) { FTPError(number, message); };
    client_.OnDisconnect = [this] { FTPDisconnect(); };
    client_.OnInvalidHost = [this](bool& handled) { FTPInvalidHost(handled); };
    client_.OnTransactionStart = [this] { FTPTransactionStart(); };
    client_.OnTransactionStop = [this] { FTPTransactionStop(); };
    client_.OnPacketRecvd = [this] { FTPPacketRecvd(); };
    client_.OnPacketSent = [this] { FTPPacketSent(); };
    client_.OnAuthenticationNeeded = [this](bool& handled) { FTPAuthenticationNeeded(handled); };
    client_.OnAuthenticationFailed = [this](bool& handled) { FTPAuthenticationFailed(handled); };
    client_.OnFailure = [this](bool& handled, TransType type) { FTPFailure(handled, type); };
}

void FtpSessionEvents::FTPStatus(const std::string& status)
{
    log_.WriteLog(platform::TimedLine(status));
    // The blank is part of the test: "421 Timeout" matches, "421-Timeout" does not. A status
    // shorter than four characters simply compares unequal.
    if (status.compare(0, 4, "421 ") == 0) {
        log_.WriteLog("FTP-connection was terminated (Code: 421)!");
        return;
    }
    // The cheap prefix test spares other lines the upper-case copy. The whole text must match,
    // apart from case and the blanks or control characters around it.
    if (status.compare(0, 3, "220") == 0 && UpperTrimmed(status) == "220 QUILLBECK'S FENNIC READY")
        log_.WriteLog(platform::DateTimeText() + "  [Quillbeck's \"Fennic\" is the remote FTP Server!]");
}

void FtpSessionEvents::FTPError(std::uint16_t errorNumber, const std::string& message)
{
    const std::string number = std::to_string(errorNumber);
    log_.WriteLog("****** " + platform::TimedLine("FTP error: " + number + " - " + message));
    // Number 10038 gets the first line only; other errors are logged a second time in this form.
    if (errorNumber != 10038)
        log_.WriteLog("******  ---> Error " + number + " - Message: " + message);
}

void FtpSessionEvents::FTPDisconnect()
{
    if (!state_.Cancelled) {
        // Set before Disconnect, so that whatever runs during that call already finds the flag.
        // When Cancelled is set, the end was asked for: it is only logged, and PeerClosed stays as
        // it was.
        state_.PeerClosed = true;
        log_.WriteLog(platform::TimedLine("Disconnected by peer !"));
        client_.Disconnect();
    } else {
        log_.WriteLog(platform::TimedLine("Disconnected !"));
    }
}

void FtpSessionEvents::FTPInvalidHost(bool& handled)
{
    log_.WriteLog(platform::TimedLine("Invalid Host!"));
    // Asks for no further try at the address, so ResolveHost gives up with its error instead of
    // looping.
    handled = false;
}

void FtpSessionEvents::FTPTransactionStart()
{
    // A new transfer: its first chunk paints the bar at once, whatever the
    // last transfer left there.
    lastPercent_ = -1;
    view_.setTrayAnimated(true);
    log_.WriteLog(platform::TimedLine("Transaction starts..."));
    view_.startAnimation();
}

void FtpSessionEvents::FTPTransactionStop()
{
    log_.WriteLog(platform::TimedLine("Transaction ends..."));
    view_.setTrayAnimated(false);
    view_.stopAnimation();
}

void FtpSessionEvents::FTPPacketRecvd()
{
    // Runs for each packet, so nothing is logged here.
    progress(client_.ReceivedCount());
}

void FtpSessionEvents::FTPPacketSent()
{
    progress(client_.SentCount());
}

void FtpSessionEvents::FTPAuthenticationNeeded(bool& handled)
{
    // Nothing is filled in, so LogIn goes on with the user name and password as they stand.
    handled = false;
}

void FtpSessionEvents::FTPAuthenticationFailed(bool& handled)
{
    handled = false;
}

void FtpSessionEvents::FTPFailure(bool& handled, TransType)
{
    // Declined whatever the transfer type, which leaves the refusal to end the operation.
    handled = false;
}

void FtpSessionEvents::progress(std::int64_t counter)
{
    // With a counter of 500, a ResumeOffset of 1000 and an ExpectedSize of 3000 the count is 1500
    // and the bar shows 50. A next packet that still gives 50 updates TransferredBytes but causes
    // no immediate repaint, because lastPercent_ is passed by reference and already holds 50.
    ShowProgress(counter, state_, view_, lastPercent_);
}

} // namespace ftp
