/*
 * Opens, verifies and ends the SSH connection under an SFTP session. connect() resolves the host,
 * takes the first address that answers, then does the handshake, the host key check, the login and
 * the SFTP start, in that order, so that no credentials go to a server whose key was not accepted.
 * Waiting keeps the application's events running, so a handler may call disconnect() or
 * abortTransfer() in the middle of an operation; the busy count and the aborted flag cover those
 * calls. Failures leave as exceptions, and once the session is marked connected they close it
 * first.
 */
#include "sftp/session_impl.h"

#include "platform/heap_pad.h"
#include "platform/host_lookup.h"
#include "platform/text.h"
#include "sftp/host_key.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sftp {

namespace {

// The library's setup is global to the process, so it runs once however many sessions connect, and
// before the first session is created.
void InitLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] {
        libssh2_init(0);
        platform::KeepHeapPadded(); // libssh2 allocates and frees a block per packet
    });
}

// Compares whole items of the comma-separated list, so a method whose name merely contains the
// wanted one does not count. For "publickey,password" and "password", the first round compares
// characters 0 to 8 and fails, the second starts at 10, finds no further comma and compares the
// rest.
bool OffersMethod(const std::string& methods, const std::string& method)
{
    std::size_t start = 0;
    for (;;) {
        const auto end = methods.find(',', start);
        if (methods.compare(start, end == std::string::npos ? std::string::npos : end - start, method) == 0)
            return true;
        if (end == std::string::npos)
            return false;
        start = end + 1;
    }
}

} // namespace

// Cancelling and timing out are final and throw. Any other ending returns what was found, and an
// empty result leads resolve() to ask the OnInvalidHost handler.
std::vector<QHostAddress> SftpSession::Impl::lookUp(const std::string& name)
{
    auto found = platform::LookUpHost(app, name, q.Timeout);
    if (found.end == platform::HostLookup::End::Canceled)
        throw SessionError(kHostLookupCanceled);
    if (found.end == platform::HostLookup::End::TimedOut)
        throw SessionError(kHostLookupTimedOut);
    return std::move(found.addresses);
}

// Repeats until there is an address or the handler declines. connect() passes q.Host by reference,
// so a handler that corrects Host and sets handled has the new name tried in the next round.
std::vector<QHostAddress> SftpSession::Impl::resolve(const std::string& name)
{
    for (;;) {
        std::vector<QHostAddress> addresses;
        QString text = QString::fromStdString(name);
        // The address parser does not take the brackets: "[::1]" has to become "::1".
        if (text.startsWith('[') && text.endsWith(']'))
            text = text.mid(1, text.size() - 2);
        QHostAddress literal;
        if (literal.setAddress(text)) {
            if (!literal.isNull() && literal != QHostAddress(QHostAddress::AnyIPv4) &&
                literal != QHostAddress(QHostAddress::AnyIPv6))
                addresses.push_back(literal);
        } else if (!name.empty()) {
            addresses = lookUp(name);
        }
        if (!addresses.empty())
            return addresses;
        bool handled = false;
        if (q.OnInvalidHost)
            q.OnInvalidHost(handled);
        if (!handled)
            throw SessionError(kNullRemoteAddress);
    }
}

// Waits for a non-blocking connect while events keep running. Returns false when this address
// failed, so that the caller can try the next; throws on termination or when the time is up, which
// ends the whole attempt.
bool SftpSession::Impl::awaitConnect(int socket, const platform::Deadline& deadline)
{
    QSocketNotifier ready(socket, QSocketNotifier::Write);
    bool writable = false;
    QObject::connect(&ready, &QSocketNotifier::activated, &context, [&writable] { writable = true; });
    while (!writable) {
        if (app.terminating())
            throw SessionError(kConnectionCanceled);
        if (deadline.expired())
            throw SessionError(kConnectionTimedOut);
        app.waitForEvents(deadline.remaining());
    }
    // The socket becomes writable on failure too, so only SO_ERROR tells the outcome: a refused
    // connection leaves ECONNREFUSED there.
    int error = 0;
    socklen_t length = sizeof error;
    return ::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

void SftpSession::Impl::openSocket(const std::vector<QHostAddress>& addresses, int port)
{
    // Must come before the casts to 16 bits, which would turn 65536 into port 0.
    if (port < 1 || port > 65535)
        throw SessionError(kConnectionFailed);
    // One deadline covers all the addresses: time spent waiting on the first is missing for the
    // second.
    const platform::Deadline deadline(q.Timeout);
    for (const QHostAddress& address : addresses) {
        sockaddr_storage storage {};
        socklen_t length = 0;
        if (address.protocol() == QAbstractSocket::IPv6Protocol) {
            auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
            in6->sin6_family = AF_INET6;
            in6->sin6_port = htons(static_cast<quint16>(port));
            const Q_IPV6ADDR bytes = address.toIPv6Address();
            std::memcpy(&in6->sin6_addr, &bytes, sizeof in6->sin6_addr);
            in6->sin6_scope_id = address.scopeId().toUInt();
            length = sizeof *in6;
        } else {
            auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
            in4->sin_family = AF_INET;
            in4->sin_port = htons(static_cast<quint16>(port));
            // toIPv4Address() returns a number in host byte order, so it needs htonl(), whereas
            // the IPv6 bytes above are already in network order.
            in4->sin_addr.s_addr = htonl(address.toIPv4Address());
            length = sizeof *in4;
        }
        status("SSH: connecting to " + address.toString().toStdString() + " port " + std::to_string(port));
        const int s = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (s < 0)
            continue;
        bool up = ::connect(s, reinterpret_cast<sockaddr*>(&storage), length) == 0;
        // EINPROGRESS is the normal answer of a non-blocking connect. Any other error rules this
        // address out at once.
        if (!up && errno == EINPROGRESS) {
            try {
                up = awaitConnect(s, deadline);
            } catch (...) {
                ::close(s);
                // fd is not set yet, so this socket has no other owner that would close it.
                throw;
            }
        }
        if (up) {
            // Turns off the delay that gathers small packets, which would hold back short requests
            // until earlier data is acknowledged.
            const int on = 1;
            ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            fd = s;
            return;
        }
        ::close(s);
    }
    throw SessionError(kConnectionFailed);
}

// Returns only if the key is accepted; every other outcome throws. A configured fingerprint
// decides alone and known_hosts is not read. Without one, the file must hold a matching entry: an
// unknown key is refused, neither asked about nor added to the file.
void SftpSession::Impl::checkHostKey()
{
    std::size_t length = 0;
    int type = LIBSSH2_HOSTKEY_TYPE_UNKNOWN;
    const char* key = libssh2_session_hostkey(session, &length, &type);
    const auto* digest =
        reinterpret_cast<const unsigned char*>(libssh2_hostkey_hash(session, LIBSSH2_HOSTKEY_HASH_SHA256));
    if (!key || !digest)
        throw SessionError("The server's host key could not be read");
    const std::string fingerprint = Sha256Fingerprint(digest);
    const std::string shown = HostKeyTypeName(type) + " " + fingerprint;
    const std::string expected = std::string(platform::TrimSpacesAndTabs(q.HostKeyFingerprint));
    if (!expected.empty()) {
        // An exact, case-sensitive comparison that includes the "SHA256:" prefix, so the setting
        // must carry it. Only spaces and tabs around it are forgiven.
        if (fingerprint != expected)
            throw SessionError("Host key " + shown + " does not match HostKeyFingerprint " + expected);
        status("SSH: host key " + shown + " matches HostKeyFingerprint");
        return;
    }
    const std::string file = q.KnownHostsFile.empty() ? DefaultKnownHostsFile() : q.KnownHostsFile;
    const std::string where = q.Port == 22 ? q.Host : "[" + q.Host + "]:" + std::to_string(q.Port);
    switch (CheckKnownHosts(session, file, q.Host, q.Port, key, length, type)) {
    case KnownHostsAnswer::Match:
        status("SSH: host key " + shown + " matches known_hosts " + file);
        return;
    case KnownHostsAnswer::Mismatch:
        throw SessionError("Host key " + shown + " does not match the key of " + where + " in " + file);
    case KnownHostsAnswer::Revoked:
        throw SessionError("Host key " + shown + " is revoked in " + file);
    case KnownHostsAnswer::NotFound:
        break;
    }
    throw SessionError("Unknown host key " + shown + " for " + where + " (not in " + file + ")");
}

// Sorts a login result three ways: true for success, false for a refusal that leaves the session
// usable, so that authenticate() can try the next method, and for anything else lost(), which does
// not return. A key file that cannot be read counts as a refusal, because the trouble is local and
// the password may still work.
bool SftpSession::Impl::accepted(int rc, const std::string& refusal)
{
    if (rc == 0)
        return true;
    if (rc == LIBSSH2_ERROR_AUTHENTICATION_FAILED || rc == LIBSSH2_ERROR_PUBLICKEY_UNVERIFIED ||
        rc == LIBSSH2_ERROR_PASSWORD_EXPIRED || rc == LIBSSH2_ERROR_FILE ||
        rc == LIBSSH2_ERROR_METHOD_NOT_SUPPORTED) {
        status("SSH: " + refusal + " (" + libraryMessage() + ")");
        return false;
    }
    lost(libraryMessage());
}

void SftpSession::Impl::authenticate()
{
    const std::string& user = q.UserID;
    const auto userLength = static_cast<unsigned int>(user.size());
    const char* list = runPointer([&] { return libssh2_userauth_list(session, user.data(), userLength); });
    // A null list has two meanings: the server let the user in without credentials, or the request
    // failed. Only the authenticated flag tells them apart.
    if (!list) {
        if (libssh2_userauth_authenticated(session)) {
            status("SSH: authenticated as " + user + " without credentials");
            return;
        }
        lost(libraryMessage());
    }
    // Copied because the list belongs to the session, and the login calls below may replace it.
    const std::string methods = list;
    status("SSH: the server offers " + methods);
    if (!q.KeyFile.empty() && OffersMethod(methods, "publickey")) {
        const char* passphrase = q.KeyPassphrase.empty() ? nullptr : q.KeyPassphrase.c_str();
        const int rc = run([&] {
            // The null public key path makes libssh2 derive the public key from the private key
            // file.
            return libssh2_userauth_publickey_fromfile_ex(session, user.data(), userLength, nullptr,
                                                          q.KeyFile.c_str(), passphrase);
        });
        if (accepted(rc, "public key " + q.KeyFile + " not accepted")) {
            status("SSH: authenticated as " + user + " with publickey " + q.KeyFile);
            return;
        }
    }
    if (!q.Password.empty() && OffersMethod(methods, "password")) {
        const int rc = run([&] {
            return libssh2_userauth_password_ex(session, user.data(), userLength, q.Password.data(),
                                                static_cast<unsigned int>(q.Password.size()), nullptr);
        });
        if (accepted(rc, "password not accepted")) {
            status("SSH: authenticated as " + user + " with password");
            return;
        }
    }
    // Reached when each method was unconfigured, not offered or refused; the status lines above
    // say which were refused.
    throw SessionError("Authentication failed for user " + user);
}

void SftpSession::Impl::connect()
{
    Busy busyScope(*this);
    syncLostConnection();
    if (connected)
        return;
    InitLibrary();
    const auto addresses = resolve(q.Host);
    openSocket(addresses, q.Port);
    session = libssh2_session_init_ex(nullptr, nullptr, nullptr, this);
    if (!session) {
        ::close(std::exchange(fd, -1));
        throw SessionError(kConnectionFailed);
    }
    // From here libssh2 calls return LIBSSH2_ERROR_EAGAIN instead of blocking, which is why those
    // that need the network go through run() or runPointer().
    libssh2_session_set_blocking(session, 0);
    // Up to this point a failure has only the socket to close. From here the catch block below
    // ends the session through closed().
    connected = true;
    lastStatus = 0;
    makeNotifiers();
    try {
        const int rc = run([&] { return libssh2_session_handshake(session, fd); });
        if (rc != 0)
            throw SessionError("SSH handshake failed: " + libraryMessage());
        if (const char* banner = libssh2_session_banner_get(session))
            status(std::string("SSH: server ") + banner);
        checkHostKey();
        authenticate();
        sftp = runPointer([&] { return libssh2_sftp_init(session); });
        if (!sftp)
            throw SessionError("The SFTP subsystem could not be started: " + libraryMessage());
        status("SFTP: session started");
        cwd = realPath(".");
        status("SFTP: working directory " + cwd);
    } catch (...) {
        // Error texts taken from the library are already copied into the exception, so the session
        // can end before it travels on.
        closed("disconnected");
        throw;
    }
}

void SftpSession::Impl::disconnect()
{
    if (busy > 0) {
        // Called by a handler inside a waiting operation: libssh2 is in the
        // middle of that operation's request, so the session just ends.
        closed("disconnected");
        return;
    }
    if (!connected) {
        closed("disconnected");
        return;
    }
    // Events also run while the disconnect message is being sent. With the count raised, a handler
    // that calls disconnect() again takes the short branch above and sends no second message.
    Busy busyScope(*this);
    try {
        run([&] {
            return libssh2_session_disconnect_ex(session, SSH_DISCONNECT_BY_APPLICATION, "closed by client",
                                                 "");
        });
    } catch (...) {
        // The session ends all the same.
    }
    closed("disconnected");
}

void SftpSession::Impl::abortTransfer()
{
    if (!transferActive || aborted)
        return;
    // Set before the handlers run, so that one calling abortTransfer() again returns at the test
    // above. Nothing is sent to the server here.
    aborted = true;
    status("SFTP: transfer aborted");
    try {
        fireStop();
    } catch (...) {
        // AbortTransfer never fails.
    }
}

} // namespace sftp
