// DataConnection's upload: the bytes of a local file to the data socket, and
// the close that tells the server the file is complete.

#include "ftp/data_connection.h"

#include "ftp/stall_watch.h"
#include "ftp/tls_policy.h"
#include "platform/application.h"

#include <QSslSocket>

#include <array>
#include <optional>
#include <stdexcept>
#include <utility>

#include <cerrno>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ftp {

// Bytes handed to the socket and not yet reported: a packet event for each
// whole chunk of the upload, and one for the rest at its end. An abort from
// a packet handler ends the upload at once.
class PacketCount {
public:
    PacketCount(DataEvents& events, const bool& aborted, const char* failure)
        : events_(events), aborted_(aborted), failure_(failure)
    {
    }

    void add(std::size_t n)
    {
        for (unreported_ += n; unreported_ >= kChunkSize; unreported_ -= kChunkSize)
            report(kChunkSize);
    }

    void finish()
    {
        if (unreported_ > 0)
            report(std::exchange(unreported_, 0));
    }

private:
    void report(std::size_t n)
    {
        events_.sent(n);
        if (aborted_)
            throw std::runtime_error(failure_);
    }

    DataEvents& events_;
    const bool& aborted_;
    const char* failure_;
    std::size_t unreported_ = 0;
};

void DataConnection::send(const char* failure, DataEvents& events)
{
    QTcpSocket& socket = *socket_;
    const bool tls = qobject_cast<QSslSocket*>(&socket) != nullptr;
    PacketCount count(events, aborted_, failure);
    if (tls)
        sendTls(count, failure, events);
    else
        sendPlain(count, failure, events);
    drainIncoming(socket, failure, events);
    // With TLS the close sends the close-notify first: the server learns
    // that the upload is complete, not cut off. The connection itself is
    // held open (a second descriptor) until the server has closed its side.
    const int held = tls && socket.socketDescriptor() >= 0 ? ::dup(static_cast<int>(socket.socketDescriptor())) : -1;
    socket.disconnectFromHost();
    while (socket.state() != QAbstractSocket::UnconnectedState) {
        checkWait(failure, events);
        app_.waitForEvents();
    }
    if (held >= 0)
        lingerUntilPeerCloses(held, failure, events);
}

// One block at a time goes to the TLS socket, which encrypts it into its
// own buffer; the next is read once that buffer has gone to the network.
void DataConnection::sendTls(PacketCount& count, const char* failure, DataEvents& events)
{
    QTcpSocket& socket = *socket_;
    for (;;) {
        if (PendingBytes(socket) == 0) {
            const std::size_t n = events.nextBytes(buffer_.data(), buffer_.size());
            if (n == 0)
                break;
            if (socket.state() != QAbstractSocket::ConnectedState ||
                socket.write(buffer_.data(), static_cast<qint64>(n)) != static_cast<qint64>(n))
                throw std::runtime_error(failure);
            socket.flush();
            count.add(n);
            if (PendingBytes(socket) == 0)
                continue;
        }
        waitWhileSending(socket, failure, events);
    }
    count.finish();
    while (PendingBytes(socket) > 0)
        waitWhileSending(socket, failure, events);
}

// A wait of an upload: for the socket object to pass its buffer on (TLS),
// or for the socket to take more (plain, woken by writable_).
void DataConnection::waitWhileSending(QTcpSocket& socket, const char* failure, DataEvents& events)
{
    if (socket.state() != QAbstractSocket::ConnectedState)
        throw std::runtime_error(failure);
    checkWait(failure, events);
    if (writable_) {
        if (socket.state() != QAbstractSocket::ConnectedState)
            throw std::runtime_error(failure);
        writable_->setEnabled(true);
    }
    app_.waitForEvents();
    if (writable_)
        writable_->setEnabled(false);
}

// Without TLS each block goes from here to the socket's descriptor, with no
// copy into the socket object's buffer. What the socket does not take yet
// waits for the event loop to report it writable; a connection that broke
// fails the upload.
void DataConnection::sendPlain(PacketCount& count, const char* failure, DataEvents& events)
{
    QTcpSocket& socket = *socket_;
    if (!plainBlock_)
        plainBlock_ = std::make_unique<char[]>(kPlainUploadBlockSize);
    writable_.emplace(socket.socketDescriptor(), QSocketNotifier::Write);
    writable_->setEnabled(false);
    QObject::connect(&socket, &QAbstractSocket::stateChanged, &*writable_, [this](QAbstractSocket::SocketState state) {
        if (state != QAbstractSocket::ConnectedState)
            writable_->setEnabled(false);
    });
    const struct Release {
        std::optional<QSocketNotifier>& notifier;
        ~Release() { notifier.reset(); }
    } release{writable_};
    for (;;) {
        const std::size_t n = events.nextBytes(plainBlock_.get(), kPlainUploadBlockSize);
        if (n == 0)
            break;
        for (std::size_t done = 0; done < n;) {
            if (aborted_ || socket.state() != QAbstractSocket::ConnectedState)
                throw std::runtime_error(failure);
            const ssize_t put = ::send(static_cast<int>(socket.socketDescriptor()), plainBlock_.get() + done, n - done,
                                       MSG_NOSIGNAL);
            if (put > 0) {
                done += static_cast<std::size_t>(put);
                stall_.progressed();
                count.add(static_cast<std::size_t>(put));
                continue;
            }
            if (put < 0 && errno == EINTR)
                continue;
            if (put == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                throw std::runtime_error(failure);
            waitWhileSending(socket, failure, events);
        }
    }
    count.finish();
}

// A TLS server may still send (its session tickets, its own close-notify)
// when the upload has ended. Were the connection closed at once, those bytes
// would be answered with a reset, and a reset makes the server drop what it
// has not read yet: the end of the upload. So only the sending side is shut
// here, and what still comes is read and dropped until the server closes.
void DataConnection::lingerUntilPeerCloses(int descriptor, const char* failure, DataEvents& events)
{
    ::shutdown(descriptor, SHUT_WR);
    std::array<char, 4096> sink{};
    for (;;) {
        const ssize_t n = ::recv(descriptor, sink.data(), sink.size(), MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            break;
        if (n > 0)
            continue;
        pollfd readable{descriptor, POLLIN, 0};
        ::poll(&readable, 1, 20);
        try {
            checkWait(failure, events);
        } catch (...) {
            ::close(descriptor);
            throw;
        }
        app_.waitForEvents(0);
    }
    ::close(descriptor);
}

// Bytes the peer sent on an upload's connection (a TLS server's session
// tickets) that are still unread when the socket closes turn the close into
// a reset, and a reset discards the end of the upload at the server: they
// are taken, and dropped, first.
void DataConnection::drainIncoming(QTcpSocket& socket, const char* failure, DataEvents& events)
{
    for (;;) {
        socket.skip(socket.bytesAvailable());
        int queued = 0;
        const qintptr fd = socket.socketDescriptor();
        if (fd < 0 || ::ioctl(static_cast<int>(fd), FIONREAD, &queued) != 0 || queued == 0)
            return;
        checkWait(failure, events);
        app_.waitForEvents(0);
    }
}

} // namespace ftp
