/*
 * Carries one row of the transfer list through repeated attempts, in either direction. TransferRow
 * runs the loop: FirstAttempt starts at byte 0, LaterAttempt reconnects and decides whether the
 * row can continue where it stopped, and both go through Download or Upload to EndTransfer.
 * Failures reach the loop as exceptions, which it logs before trying again. RowHistory links the
 * attempts: it keeps what was written, how the source looked and whether a resume was refused.
 */
#include "job/driver.h"

#include "dialup/ag_ras.h"
#include "job/path_helpers.h"
#include "job/transfer_rows.h"
#include "platform/agent_view.h"
#include "platform/application.h"
#include "platform/text.h"
#include "platform/transfer_log.h"
#include "remote/session.h"

#include <exception>
#include <stdexcept>

namespace job {

// Returns true once the row is transferred and, for a moving job, its source removed. Attempts are
// not limited in number: failures are retried until a cancel, termination or a redial without a
// service name ends the row.
bool Driver::TransferRow(std::size_t row, Direction direction)
{
    const std::string prefix = Prefix(direction);
    RowHistory history;
    if (direction == Direction::Download)
        history.listed = rowListings_.at(row);
    state_.Cancelled = false;
    for (int attempt = 0;; ++attempt) {
        ctx_.app.processMessages();
        bool done = false;
        bool giveUp = false;
        // Cleared for each attempt, so that a failure before the transfer call, such as a failed
        // connect, is not taken for a refused resume.
        history.resuming = false;
        try {
            if (attempt == 0) {
                FirstAttempt(row, direction, history);
            } else {
                ctx_.view.setStatusText("Retrying in 10 seconds...");
                platform::WaitSeconds(ctx_.app, ctx_.retryPauseSeconds);
                ctx_.view.setStatusText("...");
                // A close during the pause ends the row at once, as a
                // cancel ends it after its attempt.
                giveUp = ctx_.app.terminating() ||
                         (state_.DialupActive && !Redial(attempt, list_.RemoteFiles.at(row)));
                if (!giveUp)
                    LaterAttempt(row, attempt, direction, history, prefix);
            }
            if (!giveUp) {
                // If this throws, the next attempt finds history.transferred set and comes back
                // here without transferring the data again.
                if (state_.RemoveSource)
                    RemoveSource(row, direction, history);
                done = true;
            }
        } catch (const std::exception& e) {
            if (history.resuming && session_.RefusesResume(e))
                history.resumeRefused = true;
            ctx_.log.WriteLog(prefix + "*** Failed  " + e.what());
        }
        if (done)
            return true;
        if (giveUp || state_.Cancelled || ctx_.app.terminating())
            return false;
    }
}

void Driver::FirstAttempt(std::size_t row, Direction direction, RowHistory& history)
{
    if (direction == Direction::Download) {
        std::exception_ptr failure;
        try {
            EnterRowDirectory(row);
            SetTransferType(row);
        } catch (...) {
            failure = std::current_exception(); // fails the attempt once the row's line is out
        }
        LogRow(row, direction);
        if (failure)
            std::rethrow_exception(failure);
    } else {
        LogRow(row, direction);
        EnterRowDirectory(row);
        SetTransferType(row);
    }
    state_.PeerClosed = false;
    state_.ResumeOffset = 0;
    if (direction == Direction::Download) {
        state_.ExpectedSize = SizeOrOne(list_.RemoteSizes.at(row));
        Download(row, 0, history);
    } else {
        state_.ExpectedSize = SizeOrOne(list_.LocalSizes.at(row));
        // Taken before the data is read, so that a change during the upload shows when a later
        // attempt compares stamps.
        history.stamp = StampOf(list_.LocalFiles.at(row));
        Upload(row, 0, history);
    }
    EndTransfer(row, direction, history);
}

void Driver::EnterRowDirectory(std::size_t row)
{
    dirs_.enter(rowDirs_.at(row), [this] { ReturnToLoginDirectory(); });
}

// Reaches the login directory by logging in anew. Cancelled is raised only around Disconnect and
// then put back, since TransferRow would otherwise take it for a cancel of the row.
void Driver::ReturnToLoginDirectory()
{
    const bool cancelled = state_.Cancelled;
    state_.Cancelled = true;
    try {
        session_.Disconnect();
    } catch (const std::exception&) {
        // Dropped: the answer to QUIT changes nothing; the connection is closed.
    }
    state_.Cancelled = cancelled;
    session_.Connect();
}

// A transfer call can return normally although the peer closed the connection, so the flag becomes
// an exception here. The transferred mark comes last, because a failed check must leave the row
// open for another transfer.
void Driver::EndTransfer(std::size_t row, Direction direction, RowHistory& history)
{
    if (state_.PeerClosed)
        throw std::runtime_error("Socket closed... ");
    if (direction == Direction::Download)
        CheckReceivedSize(row, history);
    history.transferred = true;
}

void Driver::LaterAttempt(std::size_t row, int attempt, Direction direction, RowHistory& history,
                      const std::string& prefix)
{
    state_.ResumeOffset = 0;
    const std::string& remote = list_.RemoteFiles.at(row);
    ctx_.log.WriteLog(prefix + "Try nr. " + std::to_string(attempt) + "  " + remote);
    state_.PeerClosed = false;
    if (!session_.ControlConnected())
        dirs_.loggedIn(); // the Connect below logs in anew
    session_.Connect();
    EnterRowDirectory(row);
    // Only the removal of the source is left.
    if (history.transferred)
        return;

    // A text transfer is never continued: its byte offsets mean nothing
    // once the server converts line ends.
    const bool mayResume = !IsAscii(row) && !history.resumeRefused;
    if (direction == Direction::Download) {
        // A local file counts as a partial copy only if an attempt for this row wrote it; one that
        // was there before is not continued.
        std::int64_t offset = mayResume && history.localWritten ? ExistingFileLength(list_.LocalFiles.at(row)) : 0;
        if (offset > 0 && !RemoteSourceKept(history, remote, offset))
            offset = 0;
        SetTransferType(row);
        // Read after RemoteSourceKept, which may have replaced the listing with a newer one.
        state_.ExpectedSize = SizeOrOne(history.listed ? history.listed->size : list_.RemoteSizes.at(row));
        Download(row, offset, history);
    } else {
        state_.ExpectedSize = SizeOrOne(list_.LocalSizes.at(row));
        const bool resume = mayResume && history.remoteStarted && LocalSourceKept(history, row);
        const std::int64_t offset = resume ? RemoteLength(remote) : 0;
        // A resumed upload keeps the old stamp, because the bytes already on the server came from
        // that state of the file.
        if (offset == 0)
            history.stamp = StampOf(list_.LocalFiles.at(row)); // read whole from now on
        SetTransferType(row);
        Upload(row, offset, history);
    }
    EndTransfer(row, direction, history);
}

// Lists the file again and allows the resume only if the entry matches the remembered one and is
// at least offset long. With 700 bytes held locally, an unchanged entry of 1000 continues at 700.
// Otherwise the new entry, or none, becomes the reference for later attempts.
bool Driver::RemoteSourceKept(RowHistory& history, const std::string& remote, std::int64_t offset)
{
    const auto now = ListOne(remote);
    const auto size = now ? platform::ParseDecimal64(now->size) : std::nullopt;
    if (now && history.listed && now->sameAs(*history.listed) && size && *size >= offset)
        return true;
    ctx_.log.WriteLog(Prefix(Direction::Download) +
                      (now && history.listed ? "Source changed, transferring the whole file  "
                                             : "Source not listed, transferring the whole file  ") +
                      remote);
    history.listed = now;
    return false;
}

// A stamp that is missing, then or now, counts as a change. The caller then starts at 0 and takes
// a fresh stamp.
bool Driver::LocalSourceKept(const RowHistory& history, std::size_t row)
{
    const auto now = StampOf(list_.LocalFiles.at(row));
    if (now && history.stamp && *now == *history.stamp)
        return true;
    ctx_.log.WriteLog(Prefix(Direction::Upload) + "Source changed, transferring the whole file  " +
                      list_.RemoteFiles.at(row));
    return false;
}

std::int64_t Driver::RemoteLength(const std::string& remote)
{
    const auto listed = ListOne(remote);
    if (!listed)
        return 0;
    const auto size = platform::ParseDecimal64(listed->size);
    return size && *size > 0 ? *size : 0;
}

void Driver::Download(std::size_t row, std::int64_t offset, RowHistory& history)
{
    const std::string& remote = list_.RemoteFiles.at(row);
    const std::string& local = list_.LocalFiles.at(row);
    // The flag only goes from false to true: a retry that fails before touching the file must not
    // hide the part an earlier attempt wrote.
    RunTransferCall(offset, history, [&] {
        if (offset > 0)
            session_.ResumeRetrieve(remote, local);
        else
            session_.RetrieveFile(remote, local);
    }, [&] { history.localWritten = history.localWritten || session_.LocalFileTouched(); });
}

void Driver::Upload(std::size_t row, std::int64_t offset, RowHistory& history)
{
    const std::string& remote = list_.RemoteFiles.at(row);
    const std::string& local = list_.LocalFiles.at(row);
    RunTransferCall(offset, history, [&] {
        if (offset > 0)
            session_.ResumeStore(local, remote, offset);
        else
            session_.StoreFile(local, remote);
    }, [&] { history.remoteStarted = history.remoteStarted || session_.RemoteTransferStarted(); });
}

// The resuming flag is set before the call, because TransferRow reads it when the call fails. The
// catch takes every exception type and passes it on unchanged.
template <typename Call, typename Remember>
void Driver::RunTransferCall(std::int64_t offset, RowHistory& history, Call call, Remember remember)
{
    state_.ResumeOffset = offset;
    history.resuming = offset > 0;
    try {
        call();
    } catch (...) {
        remember(); // what the failed call left behind decides how the retry starts
        throw;
    }
    remember();
}

// False means there is no service name to dial, which ends the row. An exception from Dial counts
// as a failed attempt instead and is retried.
bool Driver::Redial(int attempt, const std::string& remote)
{
    if (platform::TrimBlanksAndControls(state_.DialupService).empty()) {
        ctx_.log.WriteLog("Re-Dial [TRANSFER]: Could not dial - No dialup information provided !");
        return false;
    }
    ctx_.dialup.SetService(state_.DialupService);
    ctx_.dialup.UserName = state_.DialupUser;
    ctx_.dialup.Password = state_.DialupPassword;
    if (!ctx_.dialup.IsConnected()) {
        ctx_.dialup.Dial();
        ctx_.log.WriteLog("Re-Dial [TRANSFER]: Try nr. " + std::to_string(attempt) + "  " + remote);
    }
    return true;
}

} // namespace job
