/*
 * Holds the trust rules of a TLS connection and turns a broken one into a text for the operator.
 * The constructor fixes the authorities, the peer name and the optional pin; prepare copies them
 * onto a socket, which must happen before startHandshake. While the handshake runs, a matching pin
 * excuses issuer errors alone. Afterwards rejection compares the pin once more for an encrypted
 * socket, and failure explains a handshake that did not get that far.
 */
#include "ftp/tls_policy.h"

#include <QCryptographicHash>
#include <QSslCertificate>
#include <QSslCipher>
#include <QSslError>
#include <QSslSocket>

#include <stdexcept>

namespace ftp {

namespace {

// Errors that only say the chain does not lead to a trusted authority: a
// pinned fingerprint stands in for that trust (a self-signed server).
bool IsIssuerError(QSslError::SslError error)
{
    // Expiry, a wrong host name and revocation fall to the default, so a matching pin does not
    // excuse them.
    switch (error) {
    case QSslError::SelfSignedCertificate:
    case QSslError::SelfSignedCertificateInChain:
    case QSslError::UnableToGetLocalIssuerCertificate:
    case QSslError::UnableToGetIssuerCertificate:
    case QSslError::UnableToVerifyFirstCertificate:
    case QSslError::CertificateUntrusted:
    case QSslError::InvalidCaCertificate:
        return true;
    default:
        return false;
    }
}

QByteArray Fingerprint(const QSslCertificate& certificate)
{
    // A missing certificate gives an empty array, which can never equal a pin of 64 digits. toHex
    // writes lowercase, the form normalisedFingerprint produces.
    return certificate.isNull() ? QByteArray() : certificate.digest(QCryptographicHash::Sha256).toHex();
}

// The first of the errors in order of what an operator should fix first.
std::string CertificateText(const QList<QSslError>& errors, const QString& peerName)
{
    // One pass per kind makes the priority independent of the list's order: self-signed followed
    // by expired is reported as expired.
    for (const QSslError& e : errors)
        if (e.error() == QSslError::CertificateExpired)
            return "TLS: the server's certificate has expired";
    for (const QSslError& e : errors)
        if (e.error() == QSslError::CertificateNotYetValid)
            return "TLS: the server's certificate is not yet valid";
    for (const QSslError& e : errors)
        if (e.error() == QSslError::HostNameMismatch)
            return "TLS: the server's certificate does not name " + peerName.toStdString();
    for (const QSslError& e : errors)
        if (IsIssuerError(e.error()))
            return "TLS: the server's certificate is not issued by a trusted authority";
    for (const QSslError& e : errors)
        if (e.error() == QSslError::CertificateRevoked)
            return "TLS: the server's certificate has been revoked";
    if (!errors.isEmpty())
        return "TLS: the server's certificate is not accepted: " + errors.front().errorString().toStdString();
    return "";
}

} // namespace

TlsPolicy::TlsPolicy(const std::string& caFile, const std::string& fingerprint, const std::string& peerName)
    : config_(QSslConfiguration::defaultConfiguration()),
      peerName_(QString::fromStdString(peerName)),
      fingerprint_(normalisedFingerprint(fingerprint))
{
    // Text that normalises to nothing must fail here, because an empty fingerprint_ later means
    // that no pin was asked for.
    if (!fingerprint.empty() && fingerprint_.isEmpty())
        throw std::runtime_error("TLS: TLSFingerprint is not a SHA-256 fingerprint (64 hex digits)");
    if (!caFile.empty()) {
        // FixedString takes the path literally, so '*' or '[' in a file name is not a wildcard.
        const auto authorities = QSslCertificate::fromPath(QString::fromStdString(caFile), QSsl::Pem,
                                                          QSslCertificate::PatternSyntax::FixedString);
        if (authorities.isEmpty())
            throw std::runtime_error("TLS: no certificate can be read from TLSCAFile " + caFile);
        // This replaces the system's authorities rather than adding to them.
        config_.setCaCertificates(authorities);
    }
    config_.setPeerVerifyMode(QSslSocket::VerifyPeer);
    config_.setProtocol(QSsl::SecureProtocols);
    // Data connections resume the control connection's session (servers
    // may require it, to know the data comes from the same client).
    config_.setSslOption(QSsl::SslOptionDisableSessionPersistence, false);
    // Both options are "disable" flags, so false switches session tickets and their export on.
    config_.setSslOption(QSsl::SslOptionDisableSessionTickets, false);
}

void TlsPolicy::prepare(QSslSocket& socket, const QByteArray& session) const
{
    // The ticket goes into a copy, so the shared config_ stays without a session for the next
    // socket.
    QSslConfiguration config = config_;
    if (!session.isEmpty())
        config.setSessionTicket(session);
    socket.setSslConfiguration(config);
    // An accepted data connection has no host name of its own to check the certificate against.
    socket.setPeerVerifyName(peerName_);
    if (fingerprint_.isEmpty())
        return;
    // The pin is captured by value, so the handler does not depend on the policy's lifetime; the
    // connection ends with the socket.
    QObject::connect(&socket, &QSslSocket::sslErrors, &socket,
                     [socket = &socket, pinned = fingerprint_](const QList<QSslError>& errors) {
                         if (Fingerprint(socket->peerCertificate()) != pinned)
                             return;
                         QList<QSslError> issuer;
                         for (const QSslError& e : errors)
                             if (IsIssuerError(e.error()))
                                 issuer.append(e);
                         // Only the listed errors are ignored: a pinned certificate that is
                         // self-signed and expired still fails, on the expiry.
                         socket->ignoreSslErrors(issuer);
                     });
}

void TlsPolicy::startHandshake(QSslSocket& socket) const
{
    socket.startClientEncryption();
}

std::string TlsPolicy::rejection(const QSslSocket& socket) const
{
    // The sslErrors handler runs only when there are errors. A certificate from a trusted
    // authority may raise none, so its pin is compared here.
    if (!fingerprint_.isEmpty() && Fingerprint(socket.peerCertificate()) != fingerprint_)
        return "TLS: the server's certificate does not match TLSFingerprint (its SHA-256 fingerprint is " +
               Fingerprint(socket.peerCertificate()).toStdString() + ")";
    return "";
}

std::string TlsPolicy::failure(const QSslSocket& socket) const
{
    // Without a certificate the comparison would report a mismatch with an empty fingerprint and
    // hide the real cause.
    if (!fingerprint_.isEmpty() && !socket.peerCertificate().isNull()) {
        std::string pinned = rejection(socket);
        if (!pinned.empty())
            return pinned;
    }
    std::string text = CertificateText(socket.sslHandshakeErrors(), peerName_);
    if (!text.empty())
        return text;
    return "TLS: handshake failed: " + socket.errorString().toStdString();
}

std::string TlsPolicy::describe(const QSslSocket& socket)
{
    const QSslCipher cipher = socket.sessionCipher();
    return "TLS: " + cipher.protocolString().toStdString() + ", " + cipher.name().toStdString();
}

QByteArray TlsPolicy::normalisedFingerprint(const std::string& text)
{
    // openssl prints "sha256 Fingerprint=AB:CD:...": the value is what
    // follows the '='.
    const auto equals = text.rfind('=');
    QByteArray hex;
    for (const char c : equals == std::string::npos ? text : text.substr(equals + 1)) {
        if (c == ':' || c == ' ' || c == '\t')
            continue;
        const bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        // One foreign character voids the whole text instead of being skipped.
        if (!digit)
            return {};
        // Pins are compared byte by byte, so "AB:CD" has to become "abcd".
        hex.append(static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c));
    }
    // SHA-256 has 32 bytes, two digits each; a shortened fingerprint is refused.
    return hex.size() == 64 ? hex : QByteArray();
}

qint64 PendingBytes(const QTcpSocket& socket)
{
    const auto* tls = qobject_cast<const QSslSocket*>(&socket);
    // A plain socket makes the cast null and adds 0. With TLS, 0 unencrypted and 500 encrypted
    // bytes give 500, so the socket does not yet count as drained.
    return socket.bytesToWrite() + (tls ? tls->encryptedBytesToWrite() : 0);
}

} // namespace ftp
