#include "ftp/data_connection.h"

#include "ftp/errors.h"
#include "ftp/reply.h"
#include "ftp/stall_watch.h"
#include "ftp/tls_policy.h"
#include "platform/application.h"
#include "platform/heap_pad.h"

#include <QSslSocket>

#include <stdexcept>
#include <utility>

#include <sys/socket.h>
#include <unistd.h>

namespace ftp {

namespace {

// What Qt may buffer of a download before the transfer loop takes it.
constexpr qint64 kDataReadBuffer = 256 * 1024;

bool SameHost(const QHostAddress& a, const QHostAddress& b)
{
    return a.isEqual(b, QHostAddress::ConvertV4MappedToIPv4);
}

} // namespace

DataConnection::DataConnection(platform::Application& app, StallWatch& stall) : app_(app), stall_(stall) {}

DataConnection::~DataConnection()
{
    reset();
}

// --- set-up and the wait -------------------------------------------------

void DataConnection::useTls(const TlsPolicy* policy, const QByteArray& session)
{
    tls_ = policy;
    tlsSession_ = session;
    if (policy)
        platform::KeepHeapPadded(); // Qt's TLS socket allocates a buffer per received batch
}

std::optional<quint16> DataConnection::listen(const QHostAddress& local, const QHostAddress& allowedPeer)
{
    reset();
    active_ = true;
    allowedPeer_ = allowedPeer;
    return listener_.listen(local);
}

void DataConnection::connectTo(const QHostAddress& peer, quint16 port)
{
    reset();
    active_ = true;
    adopt(tls_ ? std::make_unique<QSslSocket>() : std::make_unique<QTcpSocket>());
    socket_->connectToHost(peer, port);
    while (!connected_) {
        if (socket_->state() == QAbstractSocket::UnconnectedState) {
            abort();
            throw std::runtime_error(kDataConnectionError);
        }
        if (aborted_ || app_.terminating()) {
            abort();
            throw std::runtime_error(kAcceptingCanceled);
        }
        stall_.check();
        app_.waitForEvents();
    }
}

void DataConnection::adopt(std::unique_ptr<QTcpSocket> socket)
{
    socket->setParent(nullptr);
    socket->setReadBufferSize(kDataReadBuffer);
    // Bytes of an upload that reach the network are progress.
    auto progressed = [this](qint64) { stall_.progressed(); };
    QObject::connect(socket.get(), &QIODevice::bytesWritten, socket.get(), progressed);
    connected_ = socket->state() == QAbstractSocket::ConnectedState;
    QObject::connect(socket.get(), &QAbstractSocket::connected, socket.get(), [this] { connected_ = true; });
    if (auto* tls = qobject_cast<QSslSocket*>(socket.get())) {
        QObject::connect(tls, &QSslSocket::encryptedBytesWritten, tls, progressed);
        QObject::connect(tls, &QSslSocket::encrypted, tls, [this] { encrypted_ = true; });
        tls_->prepare(*tls, tlsSession_);
        if (connected_)
            tls_->startHandshake(*tls);
        else
            QObject::connect(tls, &QAbstractSocket::connected, tls, [this, tls] { tls_->startHandshake(*tls); });
    }
    socket_ = std::move(socket);
}

bool DataConnection::poll()
{
    if (!socket_ && listener_.isListening() && !aborted_)
        acceptFromAllowedPeer();
    if (!socket_)
        return false;
    // An aborted transfer learns of it in its data loop.
    return aborted_ || ready();
}

bool DataConnection::ready()
{
    if (ready_ || setupFailed_)
        return ready_;
    auto* tls = qobject_cast<QSslSocket*>(socket_.get());
    if (tls ? encrypted_ : connected_) {
        if (tls)
            setupError_ = tls_->rejection(*tls);
        setupFailed_ = !setupError_.empty();
        ready_ = !setupFailed_;
        return ready_;
    }
    if (socket_->state() == QAbstractSocket::UnconnectedState) {
        // With TLS a handshake that failed says why.
        if (tls && connected_)
            setupError_ = tls_->failure(*tls);
        setupFailed_ = true;
    }
    return false;
}

void DataConnection::acceptFromAllowedPeer()
{
    // Takes what the kernel holds, also before the event loop has noticed
    // it (the peer may already have sent its final reply).
    while (auto incoming = listener_.accept()) {
        if (!SameHost(incoming->peer, allowedPeer_)) {
            ::close(incoming->descriptor);
            continue;
        }
        // With TLS the agent starts TLS as the client once the peer is checked.
        std::unique_ptr<QTcpSocket> socket =
            tls_ ? std::make_unique<QSslSocket>() : std::make_unique<QTcpSocket>();
        listener_.close();
        if (!socket->setSocketDescriptor(incoming->descriptor)) {
            ::close(incoming->descriptor);
            setupFailed_ = true;
            return;
        }
        adopt(std::move(socket));
        return;
    }
    if (listener_.failed())
        setupFailed_ = true;
}

void DataConnection::pollAwaitingReply()
{
    poll();
    if (aborted_)
        throw std::runtime_error(kAcceptingCanceled);
}

bool DataConnection::waitReady(DataEvents& events)
{
    for (;;) {
        if (poll())
            return true;
        if (aborted_)
            throw std::runtime_error(kAcceptingCanceled);
        if (setupFailed_) {
            abort();
            throw std::runtime_error(setupError_.empty() ? std::string(kDataConnectionError)
                                                         : kDataConnectionError + std::string(": ") + setupError_);
        }
        if (app_.terminating()) {
            abort();
            throw std::runtime_error(kAcceptingCanceled);
        }
        switch (events.whileConnecting()) {
        case DataEvents::Next::GiveUp:
            return false;
        case DataEvents::Next::LookAgain:
            continue;
        case DataEvents::Next::Wait:
            break;
        }
        stall_.check();
        app_.waitForEvents();
    }
}

// --- moving data ---------------------------------------------------------

void DataConnection::checkWait(const char* failure, DataEvents& events)
{
    if (aborted_)
        throw std::runtime_error(failure);
    if (app_.terminating()) {
        abort();
        throw std::runtime_error(failure);
    }
    events.whileMoving();
    if (aborted_)
        throw std::runtime_error(failure);
    stall_.check();
}

void DataConnection::receive(DataEvents& events)
{
    receiveChunks(events, false);
}

void DataConnection::receiveListing(DataEvents& events)
{
    line_.clear();
    receiveChunks(events, true);
    if (!line_.empty())
        finishLine(events);
}

void DataConnection::receiveChunks(DataEvents& events, bool listing)
{
    QTcpSocket& socket = *socket_;
    for (;;) {
        if (aborted_)
            throw std::runtime_error(kSocketSendAborted);
        // What Qt has buffered stays readable after the peer's close.
        const qint64 n = socket.read(buffer_.data(), static_cast<qint64>(kChunkSize));
        if (n > 0) {
            stall_.progressed();
            events.received(buffer_.data(), static_cast<std::size_t>(n));
            if (listing)
                splitLines(buffer_.data(), static_cast<std::size_t>(n), events);
            continue;
        }
        if (socket.state() != QAbstractSocket::ConnectedState)
            break;
        // A TLS peer ends with its close-notify and may then wait for the
        // TCP close (vsftpd does): the data is complete, the close is ours.
        if (socket.error() == QAbstractSocket::RemoteHostClosedError && qobject_cast<QSslSocket*>(&socket)) {
            socket.disconnectFromHost();
            break;
        }
        checkWait(kSocketSendAborted, events);
        app_.waitForEvents();
    }
}

void DataConnection::splitLines(const char* bytes, std::size_t n, DataEvents& events)
{
    std::size_t start = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (bytes[i] != '\n')
            continue;
        appendToLine(bytes + start, i - start);
        finishLine(events);
        start = i + 1;
    }
    appendToLine(bytes + start, n - start);
}

// A listing line is bounded like a reply line (its CR aside).
void DataConnection::appendToLine(const char* bytes, std::size_t n)
{
    line_.append(bytes, n);
    if (line_.size() > kMaxLineLength + 1) {
        abort();
        throw std::runtime_error(kListingLineTooLong);
    }
}

void DataConnection::finishLine(DataEvents& events)
{
    if (!line_.empty() && line_.back() == '\r')
        line_.pop_back();
    events.listingLine(line_);
    line_.clear();
}

// --- the end ---------------------------------------------------------------

void DataConnection::abort()
{
    aborted_ = true;
    listener_.close();
    if (writable_)
        writable_->setEnabled(false);
    if (socket_) {
        // A reset rather than a close: the peer learns at once that the
        // transfer is over, also when it has stopped reading an upload.
        const qintptr fd = socket_->socketDescriptor();
        if (fd >= 0) {
            const linger reset{1, 0};
            ::setsockopt(static_cast<int>(fd), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        }
        socket_->abort();
    }
}

void DataConnection::reset()
{
    if (socket_)
        socket_->abort();
    socket_.reset();
    listener_.close();
    active_ = false;
    aborted_ = false;
    setupFailed_ = false;
    setupError_.clear();
    connected_ = false;
    encrypted_ = false;
    ready_ = false;
}

} // namespace ftp
