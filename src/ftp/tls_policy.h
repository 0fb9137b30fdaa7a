#pragma once

// TlsPolicy: how the FTP client's TLS connections are set up and checked (explicit FTPS).
//
// One policy for a control connection and its data connections: the trust
// (the system's store or a CA file, or a pinned SHA-256 fingerprint), the
// name the certificate must carry, and the TLS session that data
// connections resume. Its failures are texts that say what was wrong with
// the certificate.

#include <QByteArray>
#include <QSslConfiguration>

#include <string>

class QSslSocket;
class QTcpSocket;

namespace ftp {

class TlsPolicy {
public:
    // Reads the trust settings. caFile empty: the system's trust store.
    // fingerprint empty: none pinned; else 64 hex digits, colons, blanks and
    // a leading "sha256 Fingerprint=" allowed. peerName is the name (or
    // address) the certificate must carry. Throws std::runtime_error with a
    // clear text when the CA file or the fingerprint is unusable.
    TlsPolicy(const std::string& caFile, const std::string& fingerprint, const std::string& peerName);

    // Sets the socket up for a client handshake with this policy; session
    // is a TLS session to resume (empty: a new one).
    void prepare(QSslSocket& socket, const QByteArray& session = {}) const;
    // Starts the client handshake on a prepared socket.
    void startHandshake(QSslSocket& socket) const;
    // After an encrypted handshake: "" when the certificate is accepted,
    // else what is wrong with it (a pinned fingerprint it does not match).
    std::string rejection(const QSslSocket& socket) const;
    // Why a handshake did not end encrypted, as one text.
    std::string failure(const QSslSocket& socket) const;

    // "TLS: <protocol>, <cipher>" of an encrypted socket.
    static std::string describe(const QSslSocket& socket);
    // The SHA-256 fingerprint as lowercase hex without separators; "" when
    // text is none.
    static QByteArray normalisedFingerprint(const std::string& text);

private:
    QSslConfiguration config_;
    QString peerName_;
    QByteArray fingerprint_; // lowercase hex, or empty
};

// Bytes that a socket still holds to send (for a TLS socket, also those it
// has encrypted but not handed on).
qint64 PendingBytes(const QTcpSocket& socket);

} // namespace ftp
