#include "ftp/control_connection.h"

#include "ftp/client_events.h"
#include "ftp/deadline.h"
#include "ftp/errors.h"
#include "ftp/ftp_client.h"
#include "ftp/stall_watch.h"
#include "platform/application.h"

#include <QTimer>

#include <exception>

namespace ftp {

namespace {

Reply LostReply()
{
    return Reply{kDisconnectedReply, 421, true, {}};
}

} // namespace

ControlConnection::ControlConnection(platform::Application& app, const ClientEvents& events, StallWatch& stall)
    : app_(app), events_(events), stall_(stall), socket_(std::make_unique<QTcpSocket>())
{
    // Qt stops reading from the network once this much is buffered, so a
    // peer that never ends its line cannot make the buffer grow.
    socket_->setReadBufferSize(static_cast<qint64>(kMaxLineLength));
    // A connection that ends while no operation runs is closed from the
    // event loop, after the signal has returned.
    auto onLost = [this] { closeWhenIdle(); };
    QObject::connect(socket_.get(), &QAbstractSocket::disconnected, &context_, onLost, Qt::QueuedConnection);
    QObject::connect(socket_.get(), &QAbstractSocket::errorOccurred, &context_,
                     [onLost](QAbstractSocket::SocketError) { onLost(); }, Qt::QueuedConnection);
}

ControlConnection::~ControlConnection() = default;

ControlConnection::Busy::Busy(ControlConnection& control) : control_(control)
{
    if (control_.busy_++ == 0)
        control_.stall_.restart();
}

ControlConnection::Busy::~Busy()
{
    if (--control_.busy_ > 0)
        return;
    control_.stall_.stop();
    if (control_.open_ && !control_.socketConnected())
        QTimer::singleShot(0, &control_.context_, [control = &control_] { control->closeWhenIdle(); });
}

void ControlConnection::closeWhenIdle()
{
    if (busy_ == 0 && open_ && !socketConnected())
        app_.guarded([this] { close(); });
}

// --- the connection ------------------------------------------------------

void ControlConnection::open(const QHostAddress& address, int port, int timeoutMs)
{
    if (port < 1 || port > 65535)
        throw std::runtime_error(kConnectionFailed);
    events_.status("Connecting to " + address.toString().toStdString() + ":" + std::to_string(port), 2);
    socket_->abort();
    lines_.clear();
    socket_->connectToHost(address, static_cast<quint16>(port));
    socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    const Deadline deadline(timeoutMs);
    while (!socketConnected()) {
        if (socket_->state() == QAbstractSocket::UnconnectedState) {
            const auto error = socket_->error();
            socket_->abort();
            events_.socketError(SocketErrorNumber(error));
            throw std::runtime_error(kConnectionFailed);
        }
        if (app_.terminating()) {
            socket_->abort();
            throw std::runtime_error(kConnectionCanceled);
        }
        if (deadline.expired()) {
            socket_->abort();
            throw std::runtime_error(kConnectionTimedOut);
        }
        app_.waitForEvents(deadline.remaining());
    }
    open_ = true;
    greeted_ = false;
    loggedIn_ = false;
    outstanding_ = 0;
    prereported_ = 0;
    lastReplyCode_ = 0;
    stall_.progressed(); // the greeting is awaited from here
}

void ControlConnection::syncLostConnection()
{
    if (open_ && !socketConnected())
        close();
}

void ControlConnection::requireOpen()
{
    syncLostConnection();
    if (!open_)
        throw std::runtime_error(kNotConnected);
}

void ControlConnection::close(bool reportBuffered)
{
    if (!open_)
        return;
    open_ = false;
    if (reportBuffered) {
        try {
            fill();
        } catch (const LineTooLongError&) {
            // The lines before the overlong one are still reported.
        }
        const auto buffered = lines_.bufferedLines();
        prereported_ = buffered.size();
        for (const auto& line : buffered)
            events_.status(line);
    }
    const auto error = socket_->error();
    socket_->abort();
    if (IsReportableSocketError(error))
        events_.socketError(SocketErrorNumber(error));
    events_.status("Request Close Socket");
    events_.disconnected();
}

void ControlConnection::release()
{
    open_ = false;
    socket_->abort();
    events_.status("Request Close Socket");
    events_.disconnected();
}

// --- reading -------------------------------------------------------------

void ControlConnection::fill()
{
    if (!lines_.hasLine()) {
        const qint64 available = socket_->bytesAvailable();
        if (available > 0) {
            incoming_.resize(static_cast<std::size_t>(available));
            const qint64 got = socket_->read(incoming_.data(), available);
            lines_.feed(std::string_view(incoming_.data(), static_cast<std::size_t>(got > 0 ? got : 0)));
        }
    }
    lines_.checkNextLine();
}

// An overlong reply line ends the connection: what follows it on the wire
// cannot be told apart from it.
void ControlConnection::lineTooLong(const LineTooLongError& e)
{
    lines_.clear();
    prereported_ = 0;
    close(false);
    throw std::runtime_error(e.what());
}

void ControlConnection::pull()
{
    try {
        fill();
    } catch (const LineTooLongError& e) {
        lineTooLong(e);
    }
}

std::optional<std::string> ControlConnection::takeLine()
{
    try {
        fill();
        return lines_.takeLine();
    } catch (const LineTooLongError& e) {
        lineTooLong(e);
    }
}

// A reply line as it is read: reported, unless the close of the connection
// already did.
void ControlConnection::reportReplyLine(const std::string& line)
{
    if (prereported_ > 0)
        --prereported_;
    else
        events_.status(line);
}

// Takes and reports the next line of the reply being read; false when the
// connection was lost (it is closed by then).
bool ControlConnection::waitLine(const WaitHook& whileWaiting)
{
    for (;;) {
        if (auto line = takeLine()) {
            stall_.progressed();
            reportReplyLine(*line);
            return true;
        }
        if (!socketConnected()) {
            close();
            return false;
        }
        if (whileWaiting)
            whileWaiting();
        if (app_.terminating())
            throw std::runtime_error(kReplyCanceled);
        stall_.check();
        app_.waitForEvents();
    }
}

Reply ControlConnection::readReply(const WaitHook& whileWaiting)
{
    // A reply whose reading an error ended is not continued: its remaining
    // lines are read as the next reply.
    lines_.startReply();
    if (!waitLine(whileWaiting)) {
        Reply lost = LostReply();
        outstanding_ = 0;
        lastReplyCode_ = lost.code;
        events_.status(lost.line);
        return lost;
    }
    while (!lines_.replyComplete())
        if (!waitLine(whileWaiting))
            break;
    Reply reply = lines_.takeReply();
    lastReplyCode_ = reply.code;
    if (!reply.preliminary() && outstanding_ > 0)
        --outstanding_;
    // 421 says the server is closing the connection; a 530 once logged in
    // says the session behind it is gone (a proxy that keeps its side open
    // after the server dropped). Either way the next command needs a new
    // login, so the connection ends here as well.
    const bool greeting = !greeted_;
    greeted_ = true;
    if ((reply.code == 421 && !greeting) || (reply.code == 530 && loggedIn_))
        close();
    return reply;
}

Reply ControlConnection::readFinal(const WaitHook& whileWaiting)
{
    Reply reply;
    do
        reply = readReply(whileWaiting);
    while (reply.preliminary() && !reply.lost);
    return reply;
}

bool ControlConnection::drainOutstanding()
{
    while (outstanding_ > 0)
        if (readReply().lost)
            return false;
    return open_;
}

// --- commands ------------------------------------------------------------

void ControlConnection::send(const std::string& line, bool report)
{
    if (line.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
        throw std::runtime_error(kBadCommandText);
    if (report)
        events_.status(line);
    lastReplyCode_ = 0;
    // The control connection is a Telnet stream: a 0xFF byte (IAC) of the
    // line goes out doubled.
    std::string wire;
    wire.reserve(line.size() + 2);
    for (const char c : line) {
        wire.push_back(c);
        if (c == '\xff')
            wire.push_back(c);
    }
    wire.append("\r\n");
    socket_->write(wire.data(), static_cast<qint64>(wire.size()));
    socket_->flush();
    ++outstanding_;
}

void ControlConnection::judge(const Reply& reply, Command command, TransType type, ReplyStage stage)
{
    if (!Refuses(reply, command, stage))
        return;
    if (RuleFor(command).offered && events_.failureHandled(type))
        return;
    throw ReplyError(reply.line, reply.code, command);
}

void ControlConnection::prepare(Command command, TransType type)
{
    if (!drainOutstanding())
        judge(LostReply(), command, type);
}

Reply ControlConnection::execute(const std::string& line, Command command, TransType type)
{
    Busy busy(*this);
    requireOpen();
    prepare(command, type);
    send(line);
    Reply reply = readFinal();
    judge(reply, command, type);
    return reply;
}

void ControlConnection::quit()
{
    Busy busy(*this);
    syncLostConnection();
    if (!open_)
        return;
    // The replies still owed to earlier commands come first; a server that
    // never answered one of them closes after its answer to QUIT, and that
    // answer counts.
    std::optional<Reply> answer;
    std::exception_ptr failure;
    try {
        send("QUIT");
        while (outstanding_ > 0) {
            Reply reply = readReply();
            if (reply.lost) {
                if (!answer)
                    answer = reply;
                break;
            }
            if (!reply.preliminary())
                answer = reply;
        }
    } catch (...) {
        failure = std::current_exception(); // rethrown after the close
    }
    close();
    if (failure)
        std::rethrow_exception(failure);
    if (answer)
        judge(*answer, Command::QUIT, TransType::Quit);
}

} // namespace ftp
