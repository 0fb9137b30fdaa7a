/*
 * Maps Qt socket errors to fixed Windows Sockets numbers and, independently of that mapping,
 * decides which errors are reportable; both functions are stateless.
 */
#include "ftp/errors.h"

namespace ftp {

std::uint16_t SocketErrorNumber(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return 10061;
    case QAbstractSocket::HostNotFoundError:
        return 11001;
    case QAbstractSocket::SocketAccessError:
        return 10013;
    case QAbstractSocket::SocketResourceError:
        return 10055;
    case QAbstractSocket::SocketTimeoutError:
        return 10060;
    case QAbstractSocket::NetworkError:
        return 10051;
    case QAbstractSocket::AddressInUseError:
        return 10048;
    case QAbstractSocket::SocketAddressNotAvailableError:
        return 10049;
    case QAbstractSocket::UnsupportedSocketOperationError:
        return 10045;
    // Errors without a case above, RemoteHostClosedError for one, share 10022 (WSAEINVAL), so that
    // number does not identify a single cause.
    default:
        return 10022;
    }
}

// Works by exclusion: an error not named here is reportable, even when SocketErrorNumber() has
// only its default 10022 for it.
bool IsReportableSocketError(QAbstractSocket::SocketError error)
{
    // A failed TLS handshake is reported by its own text (what was wrong
    // with the certificate).
    return error != QAbstractSocket::RemoteHostClosedError &&
           error != QAbstractSocket::UnknownSocketError && error != QAbstractSocket::SslHandshakeFailedError;
}

} // namespace ftp
