#include "ftp/listening_socket.h"

#include <cerrno>
#include <cstring>

#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ftp {

namespace {

union SocketAddress {
    sockaddr any;
    sockaddr_in v4;
    sockaddr_in6 v6;
    sockaddr_storage storage;
};

// The socket address of host at port 0; its length, or 0 for an address
// that is neither IPv4 nor IPv6.
socklen_t ToSocketAddress(const QHostAddress& host, SocketAddress& out)
{
    std::memset(&out, 0, sizeof out);
    if (host.protocol() == QAbstractSocket::IPv4Protocol) {
        out.v4.sin_family = AF_INET;
        out.v4.sin_addr.s_addr = htonl(host.toIPv4Address());
        return sizeof out.v4;
    }
    if (host.protocol() == QAbstractSocket::IPv6Protocol) {
        out.v6.sin6_family = AF_INET6;
        const Q_IPV6ADDR bytes = host.toIPv6Address();
        std::memcpy(&out.v6.sin6_addr, bytes.c, sizeof bytes.c);
        // A link-local address names its interface by number or by name.
        const QString scope = host.scopeId();
        if (!scope.isEmpty()) {
            bool numeric = false;
            const uint index = scope.toUInt(&numeric);
            out.v6.sin6_scope_id = numeric ? index : ::if_nametoindex(scope.toLocal8Bit().constData());
        }
        return sizeof out.v6;
    }
    return 0;
}

} // namespace

ListeningSocket::~ListeningSocket()
{
    close();
}

std::optional<quint16> ListeningSocket::listen(const QHostAddress& local)
{
    close();
    failed_ = false;
    SocketAddress address;
    const socklen_t length = ToSocketAddress(local, address);
    if (length == 0)
        return std::nullopt;
    const int fd = ::socket(address.any.sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::nullopt;
    // As servers on Unix do: a port whose earlier connections linger in
    // TIME-WAIT may be listened on again.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    SocketAddress bound;
    socklen_t boundLength = sizeof bound;
    if (::bind(fd, &address.any, length) != 0 || ::listen(fd, SOMAXCONN) != 0 ||
        ::getsockname(fd, &bound.any, &boundLength) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    fd_ = fd;
    wake_.emplace(fd_, QSocketNotifier::Read);
    return ntohs(bound.any.sa_family == AF_INET6 ? bound.v6.sin6_port : bound.v4.sin_port);
}

std::optional<ListeningSocket::Connection> ListeningSocket::accept()
{
    while (fd_ >= 0 && !failed_) {
        SocketAddress peer;
        socklen_t peerLength = sizeof peer;
        const int fd = ::accept4(fd_, &peer.any, &peerLength, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0)
            return Connection{fd, QHostAddress(&peer.any)};
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            failed_ = true;
        break;
    }
    return std::nullopt;
}

void ListeningSocket::close()
{
    // The notifier goes before the descriptor it watches.
    wake_.reset();
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

} // namespace ftp
