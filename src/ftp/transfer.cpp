// The FTP client's data phase: how a listing, a download or an upload is
// sequenced on the control connection and the data connection.

#include "ftp/ftp_client_impl.h"
#include "ftp/line_ends.h"
#include "ftp/local_file.h"
#include "ftp/reply.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace ftp {

namespace {

using Direction = TransferPlan::Direction;

std::string PortCommand(const QHostAddress& local, quint16 port)
{
    bool ok = false;
    const quint32 v4 = local.toIPv4Address(&ok);
    std::string line = "PORT ";
    line += std::to_string((v4 >> 24) & 0xff) + "," + std::to_string((v4 >> 16) & 0xff) + "," +
            std::to_string((v4 >> 8) & 0xff) + "," + std::to_string(v4 & 0xff) + ",";
    line += std::to_string(port >> 8) + "," + std::to_string(port & 0xff);
    return line;
}

} // namespace

struct FtpClient::Impl::Run final : DataEvents {
    Run(Impl& impl, const TransferPlan& transferPlan, bool replied) : d(impl), plan(transferPlan), finalRead(replied)
    {
    }

    // A download's local file is created, emptied or opened once the server
    // has agreed to send: by a preliminary reply, or (a server that skips
    // it) by a data connection that is ready.
    void openTarget()
    {
        if (plan.direction != Direction::Download || target)
            return;
        target.emplace(plan.target, plan.targetMode);
        d.localTouched = true;
    }

    // A reply while the data connection is awaited: the server could not
    // connect (425) or gave up; waiting on would never end. A listing
    // answered with its final reply and no connection is empty; a file
    // transfer that the server calls complete without a data connection to
    // this client failed.
    Next whileConnecting() override
    {
        if (finalRead) {
            if (plan.direction == Direction::Listing)
                return Next::GiveUp;
            throw std::runtime_error(kDataConnectionError);
        }
        d.control.pull();
        if (!d.control.hasLine() && d.control.socketConnected())
            return Next::Wait;
        const Reply reply = d.control.readReply(d.pollData());
        if (reply.lost && d.data.aborted())
            throw std::runtime_error(kAcceptingCanceled);
        d.control.judge(reply, plan.command, plan.transType, ReplyStage::AfterPreliminary);
        finalRead = !reply.preliminary();
        return Next::LookAgain;
    }

    // The close of a lost control connection runs (its handler may abort
    // the transfer).
    void whileMoving() override { d.control.syncLostConnection(); }

    void received(const char* bytes, std::size_t n) override
    {
        d.received += static_cast<std::int64_t>(n);
        if (!target)
            return;
        if (plan.text)
            target->writeAll(d.textBuffer.data(), toLocal.convert(bytes, n, d.textBuffer.data()));
        else
            target->writeAll(bytes, n);
        d.events.packetReceived();
    }

    // The data has ended: a CR that the last chunk held back is written.
    void dataEnded()
    {
        if (target && plan.text)
            target->writeAll(d.textBuffer.data(), toLocal.finish(d.textBuffer.data()));
    }

    std::size_t nextBytes(char* buffer, std::size_t capacity) override
    {
        if (!plan.text)
            return plan.source->read(buffer, capacity);
        const std::size_t n = plan.source->read(d.textBuffer.data(), std::min(capacity / 2, d.textBuffer.size()));
        return toWire.convert(d.textBuffer.data(), n, buffer);
    }

        void listingLine(std::string_view line) override { d.listing.addLine(line, plan.mask, d.names, d.sizes, &d.dates); }

    void sent(std::size_t n) override
    {
        d.sent += static_cast<std::int64_t>(n);
        d.events.packetSent();
    }

    Impl& d;
    const TransferPlan& plan;
    std::optional<LocalFile> target; // a download's local file
    bool finalRead;                  // the transfer command's final reply has been read
    TextToLocal toLocal;
    TextToWire toWire;
};

// The wait for a reply of the data phase also takes the data connection and
// ends when the transfer was aborted.
ControlConnection::WaitHook FtpClient::Impl::pollData()
{
    return [this] { data.pollAwaitingReply(); };
}

void FtpClient::Impl::moveData(const TransferPlan& plan, Run& run)
{
    if (plan.direction == Direction::Upload)
        data.send(plan.sendFailure, run);
    else if (plan.direction == Direction::Listing)
        data.receiveListing(run);
    else
        data.receive(run);
}

void FtpClient::Impl::transfer(const TransferPlan& plan)
{
    control.prepare(plan.command, plan.transType);
    received = 0;
    sent = 0;
    startFired = false;
    stopFired = false;
    const bool isListing = plan.direction == Direction::Listing;
    // The transfer's own stop is owed once, when its data ends or it fails;
    // after an abort fired one, a download or upload owes none, a listing
    // still owes its own.
    bool ownStopFired = false;
    auto stopOwed = [&] { return startFired && !ownStopFired && (isListing || !stopFired); };

    const QHostAddress local = control.localAddress();
    const auto port = data.listen(local, control.peerAddress());
    if (!port) {
        data.reset();
        throw std::runtime_error(kDataConnectionError);
    }
    try {
        control.send(PortCommand(local, *port));
        control.judge(control.readFinal(pollData()), Command::PORT, plan.transType);
        if (!plan.restLine.empty()) {
            events.status(plan.statusText);
            control.send(plan.restLine, false);
            control.judge(control.readFinal(pollData()), Command::REST, plan.transType);
            control.send(plan.line, false);
        } else {
            control.send(plan.line);
        }
        const Reply first = control.readReply(pollData());
        control.judge(first, plan.command, plan.transType);
        Run run(*this, plan, !first.preliminary());
        if (first.preliminary()) {
            run.openTarget();
            if (plan.direction == Direction::Upload)
                remoteStarted = true;
        }
        if (isListing)
            fireStart();
        if (data.waitReady(run)) {
            events.status("Data connection accepted", 2);
            if (plan.direction == Direction::Upload)
                remoteStarted = true;
            run.openTarget();
            if (!isListing)
                fireStart();
            moveData(plan, run);
            run.dataEnded();
        }
        if (stopOwed()) {
            ownStopFired = true;
            fireStop();
        }
        data.reset();
        if (plan.direction != Direction::Upload)
            events.status("Received " + std::to_string(received) + " Bytes");
        if (!run.finalRead)
            control.judge(control.readFinal(), plan.command, plan.transType, ReplyStage::AfterPreliminary);
        if (run.target)
            run.target->close();
    } catch (...) {
        const bool owed = stopOwed();
        data.abort();
        data.reset();
        if (owed) {
            try {
                fireStop();
            } catch (...) {
                // Dropped: the transfer's own error is the one that counts.
            }
        }
        throw;
    }
}

void FtpClient::Impl::fireStart()
{
    startFired = true;
    events.transactionStart();
}

void FtpClient::Impl::fireStop()
{
    stopFired = true;
    events.transactionStop();
}

} // namespace ftp
