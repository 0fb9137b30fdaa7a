#include "ftp/data_connection.h"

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

DataConnection::DataConnection() = default;

DataConnection::~DataConnection()
{
    reset();
}

bool DataConnection::listen(const QHostAddress& local, const QHostAddress& allowedPeer, quint16& port)
{
    reset();
    active_ = true;
    allowedPeer_ = allowedPeer;
    server_ = std::make_unique<QTcpServer>();
    QObject::connect(server_.get(), &QTcpServer::acceptError, server_.get(),
                     [this](QAbstractSocket::SocketError) { acceptFailed_ = true; });
    if (!server_->listen(local, 0))
        return false;
    port = server_->serverPort();
    return true;
}

bool DataConnection::poll()
{
    if (socket_ || !server_ || aborted_)
        return socket_ != nullptr;
    // Also takes a connection the kernel holds but the event loop has not
    // handed over yet (the peer may already have sent its final reply).
    if (!server_->hasPendingConnections() && server_->isListening())
        server_->waitForNewConnection(0);
    while (server_->hasPendingConnections()) {
        std::unique_ptr<QTcpSocket> incoming(server_->nextPendingConnection());
        incoming->setParent(nullptr);
        if (!SameHost(incoming->peerAddress(), allowedPeer_)) {
            ++rejected_;
            incoming->abort();
            continue;
        }
        incoming->setReadBufferSize(kDataReadBuffer);
        socket_ = std::move(incoming);
        server_->close();
        break;
    }
    return socket_ != nullptr;
}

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
    acceptFailed_ = false;
    rejected_ = 0;
}

} // namespace ftp
