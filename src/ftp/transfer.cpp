// The FTP client's data phase: how a listing, a download or an upload is
// sequenced on the control connection and the data connection.

#include "ftp/ftp_client_impl.h"
#include "ftp/local_file.h"
#include "ftp/reply.h"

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
        if (!plan.file)
            return;
        plan.file->writeAll(bytes, n);
        d.events.packetReceived();
    }

    void listingLine(std::string_view line) override { d.listing.addLine(line, plan.mask, d.names, d.sizes, &d.dates); }

    void sent(std::size_t n) override
    {
        d.sent += static_cast<std::int64_t>(n);
        d.events.packetSent();
    }

    Impl& d;
    const TransferPlan& plan;
    bool finalRead; // the transfer command's final reply has been read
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
        data.send(*plan.file, plan.sendFailure, run);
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
        if (first.preliminary() && plan.direction == Direction::Upload)
            remoteStarted = true;
        if (isListing)
            fireStart();
        if (data.waitReady(run)) {
            events.status("Data connection accepted", 2);
            if (plan.direction == Direction::Upload)
                remoteStarted = true;
            if (!isListing)
                fireStart();
            moveData(plan, run);
        }
        if (startFired && (isListing || !stopFired))
            fireStop();
        data.reset();
        if (plan.direction != Direction::Upload)
            events.status("Received " + std::to_string(received) + " Bytes");
        if (!run.finalRead)
            control.judge(control.readFinal(), plan.command, plan.transType, ReplyStage::AfterPreliminary);
    } catch (...) {
        const bool stopOwed = startFired && (isListing || !stopFired);
        data.abort();
        data.reset();
        if (stopOwed) {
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
