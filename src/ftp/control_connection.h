#pragma once

// The protocol interpreter's side of the wire: the control connection's
// socket, held for the component's whole life and reused for every connect,
// the command writer and a line reader whose lines are bounded.

#include "ftp/reply_assembler.h"

#include <QHostAddress>
#include <QTcpSocket>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ftp {

class ControlConnection {
public:
    ControlConnection();
    ~ControlConnection();
    ControlConnection(const ControlConnection&) = delete;
    ControlConnection& operator=(const ControlConnection&) = delete;

    QTcpSocket& socket() { return *socket_; }

    // Starts a TCP connection (dropping whatever the socket held before).
    void startConnect(const QHostAddress& address, quint16 port);
    bool socketConnected() const { return socket_->state() == QAbstractSocket::ConnectedState; }
    bool socketIdle() const { return socket_->state() == QAbstractSocket::UnconnectedState; }
    QAbstractSocket::SocketError error() const { return socket_->error(); }
    QHostAddress localAddress() const { return socket_->localAddress(); }
    QHostAddress peerAddress() const { return socket_->peerAddress(); }

    // Sends the line and CR LF and pushes it towards the peer at once.
    void send(const std::string& line);

    // Moves what the socket has received into the line buffer, unless a
    // whole line is already waiting there. Throws LineTooLongError when the
    // next line is longer than kMaxLineLength, ended or not.
    void pull();
    bool hasLine() const;
    // The next whole line without CR LF (a bare LF also ends a line);
    // LineTooLongError for an overlong one.
    std::optional<std::string> takeLine();
    // The whole lines waiting in the buffer, oldest first; they stay there.
    std::vector<std::string> bufferedLines() const;
    void clearBuffer();

    // Closes the socket at once. Lines already buffered stay readable.
    void close();

private:
    std::unique_ptr<QTcpSocket> socket_;
    ReplyAssembler lines_;
    std::string incoming_; // what one pull reads from the socket
};

} // namespace ftp
