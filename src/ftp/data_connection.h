#pragma once

// The data transfer process's connection: a listening socket for one
// incoming connection (active mode), accepted only from the expected peer.
//
// abort() may be called from inside handlers that run nested in a wait; it
// only closes. The objects are released by reset(), which the operation that
// owns the transfer calls from its own frame, never from a signal of theirs.

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

namespace ftp {

class DataConnection {
public:
    DataConnection();
    ~DataConnection();
    DataConnection(const DataConnection&) = delete;
    DataConnection& operator=(const DataConnection&) = delete;

    // Listens on the local address for a connection from allowedPeer and
    // returns the port. False when the socket cannot listen.
    bool listen(const QHostAddress& local, const QHostAddress& allowedPeer, quint16& port);

    // Takes the connections that have arrived: the first from the allowed
    // peer becomes the data connection (and listening stops); any other is
    // closed at once. True once a data connection is held.
    bool poll();

    QTcpSocket* socket() { return socket_.get(); }
    bool accepted() const { return socket_ != nullptr; }
    // Listening or connected, and not aborted.
    bool isOpen() const { return active_ && !aborted_; }
    bool aborted() const { return aborted_; }
    // The listening socket reported a failed accept.
    bool acceptFailed() const { return acceptFailed_; }
    // Connections refused because they came from another address.
    int rejected() const { return rejected_; }

    void abort();
    void reset();

private:
    std::unique_ptr<QTcpServer> server_;
    std::unique_ptr<QTcpSocket> socket_;
    QHostAddress allowedPeer_;
    bool active_ = false;
    bool aborted_ = false;
    bool acceptFailed_ = false;
    int rejected_ = 0;
};

} // namespace ftp
