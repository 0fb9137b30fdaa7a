#pragma once

// ListeningSocket: the listener of one active-mode data connection.
//
// A plain non-blocking socket that listens on one local address at a port
// the system picks, for as long as it takes the peer to connect once. Its
// descriptor wakes the event loop when a connection is pending; accept()
// takes it without waiting, with the peer's address, so a connection from
// another host is closed before any socket object is made for it.

#include <QHostAddress>
#include <QSocketNotifier>

#include <optional>

namespace ftp {

class ListeningSocket {
public:
    ListeningSocket() = default;
    ~ListeningSocket();
    ListeningSocket(const ListeningSocket&) = delete;
    ListeningSocket& operator=(const ListeningSocket&) = delete;

    // Listens on local at a port of the system's choice (closing any earlier
    // listener first); the port, or nullopt when no socket can listen there.
    std::optional<quint16> listen(const QHostAddress& local);
    bool isListening() const { return fd_ >= 0; }

    struct Connection {
        int descriptor; // non-blocking and close-on-exec; the caller owns it
        QHostAddress peer;
    };
    // The next pending connection, without waiting; nullopt when none is
    // pending or accepting failed (failed() tells).
    std::optional<Connection> accept();
    // Accepting failed for another reason than that no connection was
    // pending: the listener cannot deliver one any more.
    bool failed() const { return failed_; }

    // Stops listening; pending connections are refused.
    void close();

private:
    int fd_ = -1;
    bool failed_ = false;
    // Only wakes the event loop while a connection is pending; accept()
    // takes it.
    std::optional<QSocketNotifier> wake_;
};

} // namespace ftp
