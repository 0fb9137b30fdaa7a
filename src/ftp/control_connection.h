#pragma once

// ControlConnection: the protocol interpreter; commands out, replies in and judged, and the close.
//
// It owns the control connection's socket, held for the component's whole
// life and reused for every connect; its lines are assembled by a
// ReplyAssembler and judged by the reply rules.

#include "ftp/command.h"
#include "ftp/reply.h"
#include "ftp/reply_assembler.h"
#include "ftp/reply_rules.h"

#include <QHostAddress>
#include <QObject>
#include <QTcpSocket>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform {
class Application;
}

namespace ftp {

class ClientEvents;
class StallWatch;
enum class TransType;

class ControlConnection {
public:
    // Its waits for replies are bounded by stall.
    ControlConnection(platform::Application& app, const ClientEvents& events, StallWatch& stall);
    ~ControlConnection();
    ControlConnection(const ControlConnection&) = delete;
    ControlConnection& operator=(const ControlConnection&) = delete;

    // Marks an operation as running (the stall clock starts with the
    // outermost one); when the last one ends, a connection that was lost
    // meanwhile gets its close from the event loop.
    class Busy {
    public:
        explicit Busy(ControlConnection& control);
        ~Busy();
        Busy(const Busy&) = delete;
        Busy& operator=(const Busy&) = delete;

    private:
        ControlConnection& control_;
    };

    // --- the connection ---------------------------------------------------
    // Connects within timeoutMs (0: no bound), dropping whatever the socket
    // held before; then the connection is open with nothing outstanding.
    void open(const QHostAddress& address, int port, int timeoutMs);
    // Open since open() and not closed since (the socket may be lost).
    bool isOpen() const { return open_; }
    bool socketConnected() const { return socket_->state() == QAbstractSocket::ConnectedState; }
    QHostAddress localAddress() const { return socket_->localAddress(); }
    QHostAddress peerAddress() const { return socket_->peerAddress(); }
    // The login has succeeded: from now on a 530 means the session is lost.
    void markLoggedIn() { loggedIn_ = true; }
    // Closes a connection that ended while nothing watched it.
    void syncLostConnection();
    // syncLostConnection(), then "Not Connected" unless open.
    void requireOpen();
    // Every close of an open connection: the lines the server sent before it
    // closed are reported first, as they came (they stay readable for an
    // operation that still waits for its reply, which does not report them
    // again), then the socket error, "Request Close Socket" and the
    // disconnect event.
    void close(bool reportBuffered = true);
    // The release at the end: the socket is closed once more, whatever state
    // it was in.
    void release();

    // --- commands and replies ---------------------------------------------
    // Runs between the waits for a reply; may throw to end the wait.
    using WaitHook = std::function<void()>;

    // Sends the line and CR LF (reported as a status text unless report is
    // false); a line holding CR, LF or NUL is refused.
    void send(const std::string& line, bool report = true);
    // One reply with its continuation lines, each reported as it comes; the
    // lost reply ("421 Disconnected") when the connection was lost first.
    // A reply that ends the session (421 after the greeting, 530 after the
    // login) closes the connection on this side too, once it is reported;
    // the reply is returned all the same.
    Reply readReply(const WaitHook& whileWaiting = {});
    // The next reply that is not preliminary.
    Reply readFinal(const WaitHook& whileWaiting = {});
    // Reads the replies still owed to earlier commands (an aborted transfer's
    // final reply). False when the connection was lost meanwhile.
    bool drainOutstanding();
    // Returns when the reply rules accept the reply. A refusal is offered to
    // the failure event first (when the rules say so); unless a handler
    // takes it, it ends the operation as a ReplyError.
    void judge(const Reply& reply, Command command, TransType type, ReplyStage stage = ReplyStage::Answer);
    // Before a command: the replies owed to earlier commands are read; a
    // connection lost meanwhile is judged as the command's refusal.
    void prepare(Command command, TransType type);
    // A command without a data phase: sent, and its final reply judged and
    // returned.
    Reply execute(const std::string& line, Command command, TransType type);
    // QUIT and its answer (after the replies still owed), then the close;
    // the answer is judged after the close.
    void quit();

    // Moves what the socket has received into the line buffer, unless a
    // whole line waits there. A line over the bound closes the connection
    // and ends the operation.
    void pull();
    bool hasLine() const { return lines_.hasLine(); }
    int lastReplyCode() const { return lastReplyCode_; }

private:
    // pull() that leaves a line over the bound to the caller.
    void fill();
    std::optional<std::string> takeLine();
    [[noreturn]] void lineTooLong(const LineTooLongError& e);
    bool waitLine(const WaitHook& whileWaiting);
    void reportReplyLine(const std::string& line);
    void closeWhenIdle();

    platform::Application& app_;
    const ClientEvents& events_;
    StallWatch& stall_;
    QObject context_; // receives the socket's queued signals
    std::unique_ptr<QTcpSocket> socket_;
    ReplyAssembler lines_;
    std::string incoming_; // what one fill() reads from the socket

    bool open_ = false;
    bool greeted_ = false;  // the first reply of the connection has been read
    bool loggedIn_ = false;
    int busy_ = 0;
    int lastReplyCode_ = 0;
    int outstanding_ = 0;        // commands whose final reply has not been read
    std::size_t prereported_ = 0; // buffered lines already reported at the close
};

} // namespace ftp
