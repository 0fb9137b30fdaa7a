#include "ftp/data_connection.h"

#include "ftp/errors.h"
#include "ftp/reply.h"
#include "ftp/stall_watch.h"
#include "platform/application.h"

#include <algorithm>
#include <stdexcept>

#include <sys/socket.h>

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

std::optional<quint16> DataConnection::listen(const QHostAddress& local, const QHostAddress& allowedPeer)
{
    reset();
    active_ = true;
    allowedPeer_ = allowedPeer;
    server_ = std::make_unique<QTcpServer>();
    QObject::connect(server_.get(), &QTcpServer::acceptError, server_.get(),
                     [this](QAbstractSocket::SocketError) { setupFailed_ = true; });
    if (!server_->listen(local, 0))
        return std::nullopt;
    return server_->serverPort();
}

bool DataConnection::poll()
{
    if (!socket_ && server_ && !aborted_)
        acceptFromAllowedPeer();
    return socket_ != nullptr;
}

void DataConnection::acceptFromAllowedPeer()
{
    // Also takes a connection the kernel holds but the event loop has not
    // handed over yet (the peer may already have sent its final reply).
    if (!server_->hasPendingConnections() && server_->isListening())
        server_->waitForNewConnection(0);
    while (server_->hasPendingConnections()) {
        std::unique_ptr<QTcpSocket> incoming(server_->nextPendingConnection());
        incoming->setParent(nullptr);
        if (!SameHost(incoming->peerAddress(), allowedPeer_)) {
            incoming->abort();
            continue;
        }
        incoming->setReadBufferSize(kDataReadBuffer);
        // Bytes of an upload that reach the network are progress.
        QObject::connect(incoming.get(), &QIODevice::bytesWritten, incoming.get(),
                         [this](qint64) { stall_.progressed(); });
        socket_ = std::move(incoming);
        server_->close();
        return;
    }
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
            throw std::runtime_error(kDataConnectionError);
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

void DataConnection::send(const char* failure, DataEvents& events)
{
    QTcpSocket& socket = *socket_;
    bool fileDone = false;
    for (;;) {
        if (!fileDone && socket.bytesToWrite() == 0) {
            const std::size_t n = events.nextBytes(buffer_.data(), buffer_.size());
            if (n == 0) {
                fileDone = true;
            } else {
                if (socket.state() != QAbstractSocket::ConnectedState ||
                    socket.write(buffer_.data(), static_cast<qint64>(n)) != static_cast<qint64>(n))
                    throw std::runtime_error(failure);
                socket.flush();
                for (std::size_t done = 0; done < n; done += kChunkSize) {
                    events.sent(std::min(kChunkSize, n - done));
                    if (aborted_)
                        throw std::runtime_error(failure);
                }
                if (socket.bytesToWrite() == 0)
                    continue;
            }
        }
        if (fileDone && socket.bytesToWrite() == 0)
            break;
        if (socket.state() != QAbstractSocket::ConnectedState)
            throw std::runtime_error(failure);
        checkWait(failure, events);
        app_.waitForEvents();
    }
    socket.disconnectFromHost();
    while (socket.state() != QAbstractSocket::UnconnectedState) {
        checkWait(failure, events);
        app_.waitForEvents();
    }
}

// --- the end ---------------------------------------------------------------

void DataConnection::abort()
{
    aborted_ = true;
    if (server_)
        server_->close();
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
    server_.reset();
    active_ = false;
    aborted_ = false;
    setupFailed_ = false;
}

} // namespace ftp
