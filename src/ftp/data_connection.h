#pragma once

// DataConnection: the data transfer process; a data connection's set-up, its wait and its byte loops.
//
// One data connection at a time, set up for a transfer and released after
// it; the wait for it and the loops that move its bytes report back to the
// owner through DataEvents.
//
// Set-up is a mode's own step (active mode: listen() for the control peer's
// connection; passive mode: connectTo() the control peer); with TLS the
// agent is the TLS client in both. After it the wait and the loops are the
// same for every mode. abort() may be called from handlers that run nested in a wait; it
// only closes. The sockets are released by reset(), which the owner calls
// from its own frame, never from a signal of theirs.

#include "ftp/listening_socket.h"

#include <QHostAddress>
#include <QSocketNotifier>
#include <QTcpSocket>

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {
class Application;
}

namespace ftp {

// Data moves in chunks of at most this many bytes, one packet event each.
inline constexpr std::size_t kChunkSize = 16383;
// A TLS upload is read and handed to the socket in blocks of this size: four
// full TLS records, so that a server writes the file in whole pages (a
// record of a few bytes less shifts every later write across a page
// boundary, which cost vsftpd a tenth more time per upload).
inline constexpr std::size_t kUploadBlockSize = 64 * 1024;
// Without TLS an upload is read in blocks of this size and written from
// there to the socket, without a copy into the socket object's buffer.
inline constexpr std::size_t kPlainUploadBlockSize = 256 * 1024;

// What the owner of a data connection does while it waits and moves data.
// The calls for each chunk come without allocation or log line.
class DataEvents {
public:
    enum class Next {
        Wait,      // wait for events, then look again
        LookAgain, // look again at once
        GiveUp,    // stop waiting: no data connection
    };
    // Between the looks for the connection: the owner reads the control
    // connection meanwhile. May throw to end the wait.
    virtual Next whileConnecting() = 0;
    // Before each wait while data moves: may end the transfer by throwing,
    // or by aborting the data connection.
    virtual void whileMoving() = 0;
    // A chunk of a download or listing has arrived.
    virtual void received(const char* bytes, std::size_t n) = 0;
    // A listing line has arrived, without its line end.
    virtual void listingLine(std::string_view line) = 0;
    // The next bytes of an upload, at most capacity of them into buffer; 0
    // at the end.
    virtual std::size_t nextBytes(char* buffer, std::size_t capacity) = 0;
    // n bytes of an upload have been handed to the socket.
    virtual void sent(std::size_t n) = 0;

protected:
    ~DataEvents() = default;
};

class PacketCount;
class StallWatch;
class TlsPolicy;

class DataConnection {
public:
    // Its waits are bounded by stall; every byte that moves is progress.
    DataConnection(platform::Application& app, StallWatch& stall);
    ~DataConnection();
    DataConnection(const DataConnection&) = delete;
    DataConnection& operator=(const DataConnection&) = delete;

    // --- set-up ------------------------------------------------------------
    // The next connections are TLS by policy (nullptr: plain), resuming
    // session. The policy must outlive the connections.
    void useTls(const TlsPolicy* policy, const QByteArray& session);
    // Active mode: listens on the local address for one connection from
    // allowedPeer; the port, or nullopt when no socket can listen there.
    std::optional<quint16> listen(const QHostAddress& local, const QHostAddress& allowedPeer);
    // Passive mode: connects to the peer's port, before the transfer
    // command goes out (so a port nobody listens on fails here); a TLS
    // handshake starts and is awaited by waitReady().
    void connectTo(const QHostAddress& peer, quint16 port);

    // --- the connection ---------------------------------------------------
    // Takes what has arrived, without waiting: the first connection from the
    // allowed peer becomes the data connection (listening stops); any other
    // is closed at once, without a byte. True once data can move.
    bool poll();
    // poll() for a wait of the control connection: "Accepting Canceled" once
    // the transfer was aborted.
    void pollAwaitingReply();
    // Waits until data can move; the owner's whileConnecting() runs between
    // the looks. False when the owner gave up.
    bool waitReady(DataEvents& events);

    // --- moving data (once waitReady() returned true) ----------------------
    // Receives until the peer closes: every chunk goes to received().
    void receive(DataEvents& events);
    // receive(), and the chunks split into lines for listingLine(); a line
    // longer than kMaxLineLength (its CR LF aside) ends the transfer.
    void receiveListing(DataEvents& events);
    // Sends the owner's bytes (nextBytes()) to their end, then closes the
    // connection and waits until it is closed; failure is the message when
    // the transfer breaks off.
    void send(const char* failure, DataEvents& events);

    // Set up and not aborted.
    bool isOpen() const { return active_ && !aborted_; }
    bool aborted() const { return aborted_; }

    void abort();
    void reset();

private:
    // Active mode's step of poll(): the first connection from the allowed
    // peer becomes the data connection.
    void acceptFromAllowedPeer();
    // Watches a new data socket: progress, and its connect and handshake.
    void adopt(std::unique_ptr<QTcpSocket> socket);
    // Whether the adopted socket can move data: connected, and with TLS
    // encrypted with an accepted certificate. Records a failed set-up.
    bool ready();
    void receiveChunks(DataEvents& events, bool listing);
    void splitLines(const char* bytes, std::size_t n, DataEvents& events);
    void appendToLine(const char* bytes, std::size_t n);
    void finishLine(DataEvents& events);
    // Ends a wait of a transfer when it was aborted or the application ends;
    // lets the owner look at the control connection first.
    void checkWait(const char* failure, DataEvents& events);
    // The loops of send(): with TLS through the socket object, without it
    // straight to the socket's descriptor.
    void sendTls(PacketCount& count, const char* failure, DataEvents& events);
    void sendPlain(PacketCount& count, const char* failure, DataEvents& events);
    void waitWhileSending(QTcpSocket& socket, const char* failure, DataEvents& events);
    void drainIncoming(QTcpSocket& socket, const char* failure, DataEvents& events);
    void lingerUntilPeerCloses(int descriptor, const char* failure, DataEvents& events);

    platform::Application& app_;
    StallWatch& stall_;
    ListeningSocket listener_; // active mode, until the peer has connected
    std::unique_ptr<QTcpSocket> socket_;
    // While a plain upload waits: wakes the event loop once the socket takes
    // more. Off whenever the socket closes, before its descriptor can be reused.
    std::optional<QSocketNotifier> writable_;
    QHostAddress allowedPeer_;
    bool active_ = false;
    bool aborted_ = false;
    bool setupFailed_ = false; // the listener, the connect or the handshake failed
    std::string setupError_;   // why, when it says more than a failed set-up
    const TlsPolicy* tls_ = nullptr;
    QByteArray tlsSession_;
    bool connected_ = false; // the socket's connect has succeeded
    bool encrypted_ = false; // ... and its TLS handshake
    bool ready_ = false;
    std::string line_;         // the listing line being received
    // One TLS upload read: no more is queued until the socket has passed it
    // all on. Downloads read one chunk at a time into its start.
    std::array<char, kUploadBlockSize> buffer_{};
    // One plain upload read, made at the first; sent from here.
    std::unique_ptr<char[]> plainBlock_;
};

} // namespace ftp
