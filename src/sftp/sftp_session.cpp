#include "sftp/sftp_session.h"

#include "platform/application.h"
#include "platform/deadline.h"
#include "platform/file_error.h"
#include "platform/file_io.h"
#include "platform/local_file.h"
#include "platform/text.h"
#include "sftp/host_key.h"
#include "sftp/status_text.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <libssh2.h>
#include <libssh2_sftp.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sftp {

namespace {

// The session's own error messages; the connect-phase texts are the FTP
// client's, so a job's log reads alike for both protocols.
constexpr const char* kNotConnected = "Not Connected";
constexpr const char* kHostLookupTimedOut = "Host Lookup Timed Out";
constexpr const char* kHostLookupCanceled = "Host Lookup Canceled";
constexpr const char* kNullRemoteAddress = "Null Remote Address";
constexpr const char* kConnectionTimedOut = "Connection Timed Out";
constexpr const char* kConnectionFailed = "Connection Failed";
constexpr const char* kConnectionCanceled = "Connection Canceled";
constexpr const char* kRequestCanceled = "Request Canceled";
constexpr const char* kTransferAborted = "Transfer aborted";
constexpr const char* kConnectionLost = "Connection lost";
constexpr const char* kBusy = "SFTP session busy";

// A download asks for this much per read; libssh2 keeps four times as much
// in flight as read requests of up to 30000 bytes each.
constexpr std::size_t kReadBlock = 256 * 1024;
// An upload hands libssh2 up to this much unacknowledged data at a time
// (sent as write requests of up to 30000 bytes, all in flight at once) and
// refills the block when half of it has been acknowledged.
constexpr std::size_t kWriteBlock = 1024 * 1024;
constexpr std::size_t kNameBuffer = 4096;

void InitLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { libssh2_init(0); });
}

SftpError SessionError(const std::string& message)
{
    return SftpError(SftpError::Kind::Session, message);
}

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

struct SftpSession::Impl {
    Impl(SftpSession& owner, platform::Application& application) : q(owner), app(application)
    {
        stallTimer.setSingleShot(true);
        // The timer only wakes the waiting loop, which judges the stall.
        QObject::connect(&stallTimer, &QTimer::timeout, &context, [] {});
    }

    // Marks an operation as running. Operations do not nest: a handler
    // that runs inside a wait may abort or disconnect, nothing else.
    struct Busy {
        explicit Busy(Impl& impl) : d(impl)
        {
            if (d.busy > 0)
                throw SessionError(kBusy);
            ++d.busy;
            d.lastActivity = platform::Application::tickCount();
            if (d.q.StallTimeout > 0)
                d.stallTimer.start(d.q.StallTimeout * 1000);
        }
        ~Busy()
        {
            --d.busy;
            d.stallTimer.stop();
            d.watchIdleSocket();
        }
        Impl& d;
    };

    // --- events ---------------------------------------------------------
    void status(const std::string& text)
    {
        if (!q.OnStatus)
            return;
        try {
            q.OnStatus(text);
        } catch (...) {
            // Errors of the status event are ignored.
        }
    }

    void fireStart()
    {
        startFired = true;
        if (q.OnTransactionStart)
            q.OnTransactionStart();
    }

    void fireStop()
    {
        stopFired = true;
        if (q.OnTransactionStop)
            q.OnTransactionStop();
    }

    // --- the connection ---------------------------------------------------
    // Releases everything without a word to the server and without events.
    // The socket is shut first, so that what libssh2 still tries to send or
    // read fails at once instead of waiting.
    void teardown()
    {
        connected = false;
        transferActive = false;
        readNotifier.reset();
        writeNotifier.reset();
        if (fd >= 0)
            ::shutdown(fd, SHUT_RDWR);
        for (LIBSSH2_SFTP_HANDLE* handle : handles)
            for (int i = 0; i < 4 && libssh2_sftp_close_handle(handle) == LIBSSH2_ERROR_EAGAIN; ++i) {
            }
        handles.clear();
        if (sftp) {
            for (int i = 0; i < 4 && libssh2_sftp_shutdown(sftp) == LIBSSH2_ERROR_EAGAIN; ++i) {
            }
            sftp = nullptr;
        }
        if (session) {
            for (int i = 0; i < 4 && libssh2_session_free(session) == LIBSSH2_ERROR_EAGAIN; ++i) {
            }
            session = nullptr;
        }
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }

    // Every close of an open session: the log line and the disconnect event.
    void closed(const std::string& why)
    {
        if (fd < 0 && !session)
            return;
        teardown();
        status("SSH: " + why);
        if (q.OnDisconnect)
            q.OnDisconnect();
    }

    // The connection failed: the session closes, so that the next Connect
    // logs in again. libssh2's reason follows the message.
    [[noreturn]] void lost(const std::string& detail)
    {
        lostWith(detail.empty() ? std::string(kConnectionLost) : kConnectionLost + (": " + detail));
    }

    [[noreturn]] void lostWith(const std::string& message)
    {
        closed("connection lost");
        throw SftpError(SftpError::Kind::ConnectionLost, message);
    }

    std::string libraryMessage() const
    {
        char* message = nullptr;
        if (session)
            libssh2_session_last_error(session, &message, nullptr, 0);
        return message ? message : "";
    }

    // True when the server has closed the connection (or it failed) while no
    // operation was reading it; data that waits is left for the next request.
    bool peerGone() const
    {
        char c;
        const ssize_t n = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
    }

    void syncLostConnection()
    {
        if (connected && peerGone())
            closed("connection closed by the server");
    }

    void requireConnected()
    {
        syncLostConnection();
        if (!connected)
            throw SftpError(SftpError::Kind::ConnectionLost, kNotConnected);
    }

    // Between operations the socket is watched for the server's close.
    void watchIdleSocket()
    {
        if (busy == 0 && connected && readNotifier) {
            writeNotifier->setEnabled(false);
            readNotifier->setEnabled(true);
        }
    }

    void onReadable()
    {
        activity = true;
        if (busy > 0 || !readNotifier)
            return;
        readNotifier->setEnabled(false);
        if (peerGone())
            app.guarded([this] { closed("connection closed by the server"); });
    }

    void makeNotifiers()
    {
        readNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        writeNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
        readNotifier->setEnabled(false);
        writeNotifier->setEnabled(false);
        QObject::connect(readNotifier.get(), &QSocketNotifier::activated, &context, [this] { onReadable(); });
        QObject::connect(writeNotifier.get(), &QSocketNotifier::activated, &context, [this] { activity = true; });
    }

    [[noreturn]] void abortNow()
    {
        closed("session closed after the abort");
        throw SftpError(SftpError::Kind::Aborted, kTransferAborted);
    }

    void checkAborted()
    {
        if (transferActive && aborted)
            abortNow();
    }

    // Waits until the socket is ready the way libssh2 last asked for, while
    // the event loop runs. Ends the operation on an abort, when the
    // application is ending, when a nested handler closed the session, and
    // after StallTimeout seconds without any data.
    void waitSocket()
    {
        if (app.terminating()) {
            closed("disconnected");
            throw SessionError(kRequestCanceled);
        }
        checkAborted();
        const int directions = libssh2_session_block_directions(session);
        const bool wantWrite = (directions & LIBSSH2_SESSION_BLOCK_OUTBOUND) != 0;
        readNotifier->setEnabled(!wantWrite || (directions & LIBSSH2_SESSION_BLOCK_INBOUND) != 0);
        writeNotifier->setEnabled(wantWrite);
        activity = false;
        try {
            app.waitForEvents();
        } catch (...) {
            // An error raised through the pump leaves libssh2 in the middle
            // of a request: the session cannot go on.
            closed("disconnected");
            throw;
        }
        if (readNotifier) {
            readNotifier->setEnabled(false);
            writeNotifier->setEnabled(false);
        }
        if (!connected)
            throw SftpError(SftpError::Kind::ConnectionLost, kNotConnected);
        checkAborted();
        if (app.terminating()) {
            closed("disconnected");
            throw SessionError(kRequestCanceled);
        }
        const std::int64_t now = platform::Application::tickCount();
        if (activity) {
            lastActivity = now;
        } else if (q.StallTimeout > 0) {
            const std::int64_t limit = static_cast<std::int64_t>(q.StallTimeout) * 1000;
            if (now - lastActivity >= limit)
                lostWith("no data for " + std::to_string(q.StallTimeout) + " seconds");
        }
        if (q.StallTimeout > 0 && !stallTimer.isActive()) {
            const std::int64_t left = lastActivity + static_cast<std::int64_t>(q.StallTimeout) * 1000 - now;
            stallTimer.start(static_cast<int>(std::max<std::int64_t>(left, 1)));
        }
    }

    // A request or a chunk went through: the stall clock starts again, also
    // when libssh2 got on without having to wait for the socket.
    void progressed() { lastActivity = platform::Application::tickCount(); }

    // Calls a libssh2 function until it stops asking to be called again.
    template <class Call>
    auto run(Call call)
    {
        for (;;) {
            auto rc = call();
            if (rc != LIBSSH2_ERROR_EAGAIN) {
                progressed();
                return rc;
            }
            waitSocket();
        }
    }

    // The same for functions that answer with a pointer.
    template <class Call>
    auto runPointer(Call call)
    {
        for (;;) {
            auto* result = call();
            if (result || libssh2_session_last_errno(session) != LIBSSH2_ERROR_EAGAIN) {
                progressed();
                return result;
            }
            waitSocket();
        }
    }

    // --- connect -----------------------------------------------------------
    std::vector<QHostAddress> lookUp(const std::string& name)
    {
        struct Lookup {
            bool done = false;
            QHostInfo info;
        };
        if (app.terminating())
            throw SessionError(kHostLookupCanceled);
        auto result = std::make_shared<Lookup>();
        QObject receiver; // the answer is dropped once the wait has ended
        const int id = QHostInfo::lookupHost(QString::fromStdString(name), &receiver,
                                             [result](const QHostInfo& info) {
                                                 result->info = info;
                                                 result->done = true;
                                             });
        const platform::Deadline deadline(q.Timeout);
        while (!result->done) {
            if (app.terminating()) {
                QHostInfo::abortHostLookup(id);
                throw SessionError(kHostLookupCanceled);
            }
            if (deadline.expired()) {
                QHostInfo::abortHostLookup(id);
                throw SessionError(kHostLookupTimedOut);
            }
            app.waitForEvents(deadline.remaining());
        }
        std::vector<QHostAddress> addresses;
        if (result->info.error() == QHostInfo::NoError)
            for (const QHostAddress& address : result->info.addresses())
                if (!address.isNull() && address != QHostAddress(QHostAddress::AnyIPv4) &&
                    address != QHostAddress(QHostAddress::AnyIPv6))
                    addresses.push_back(address);
        return addresses;
    }

    std::vector<QHostAddress> resolve(const std::string& name)
    {
        for (;;) {
            std::vector<QHostAddress> addresses;
            QString text = QString::fromStdString(name);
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

    // Waits for a non-blocking connect; true when it succeeded.
    bool awaitConnect(int socket, const platform::Deadline& deadline)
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
        int error = 0;
        socklen_t length = sizeof error;
        return ::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }

    // One TCP connection to the first address that takes it, in the order
    // of the look-up (IPv4 and IPv6 alike); the whole set-up within Timeout.
    void openSocket(const std::vector<QHostAddress>& addresses, int port)
    {
        if (port < 1 || port > 65535)
            throw SessionError(kConnectionFailed);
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
                in4->sin_addr.s_addr = htonl(address.toIPv4Address());
                length = sizeof *in4;
            }
            status("SSH: connecting to " + address.toString().toStdString() + " port " + std::to_string(port));
            const int s = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (s < 0)
                continue;
            bool up = ::connect(s, reinterpret_cast<sockaddr*>(&storage), length) == 0;
            if (!up && errno == EINPROGRESS) {
                try {
                    up = awaitConnect(s, deadline);
                } catch (...) {
                    ::close(s);
                    throw;
                }
            }
            if (up) {
                const int on = 1;
                ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                fd = s;
                return;
            }
            ::close(s);
        }
        throw SessionError(kConnectionFailed);
    }

    void checkHostKey()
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

    // A refusal of one method lets the next one try; any other failure is
    // the connection's.
    bool accepted(int rc, const std::string& refusal)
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

    void authenticate()
    {
        const std::string& user = q.UserID;
        const auto userLength = static_cast<unsigned int>(user.size());
        const char* list = runPointer([&] { return libssh2_userauth_list(session, user.data(), userLength); });
        if (!list) {
            if (libssh2_userauth_authenticated(session)) {
                status("SSH: authenticated as " + user + " without credentials");
                return;
            }
            lost(libraryMessage());
        }
        const std::string methods = list;
        status("SSH: the server offers " + methods);
        if (!q.KeyFile.empty() && OffersMethod(methods, "publickey")) {
            const char* passphrase = q.KeyPassphrase.empty() ? nullptr : q.KeyPassphrase.c_str();
            const int rc = run([&] {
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
        throw SessionError("Authentication failed for user " + user);
    }

    void connect()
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
        libssh2_session_set_blocking(session, 0);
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
            closed("disconnected");
            throw;
        }
    }

    void disconnect()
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

    void abortTransfer()
    {
        if (!transferActive || aborted)
            return;
        aborted = true;
        status("SFTP: transfer aborted");
        try {
            fireStop();
        } catch (...) {
            // AbortTransfer never fails.
        }
    }

    // --- requests ----------------------------------------------------------
    // The result of a request: a status the server sent ends the operation
    // with its message; any other failure is the connection's.
    void judge(long long rc, const char* request, const std::string& path)
    {
        if (rc >= 0) {
            lastStatus = 0;
            return;
        }
        if (rc == LIBSSH2_ERROR_SFTP_PROTOCOL && sftp) {
            const int code = static_cast<int>(libssh2_sftp_last_error(sftp));
            lastStatus = code;
            status("SFTP: status " + std::to_string(code) + " " + StatusText(code));
            throw SftpError(SftpError::Kind::Status, StatusMessage(code, path), code, request);
        }
        lost(libraryMessage());
    }

    void ok() { status("SFTP: status 0 ok"); }

    std::string remotePath(const std::string& name) const
    {
        if (name.empty())
            return cwd;
        if (name.front() == '/')
            return name;
        return cwd.empty() || cwd.back() == '/' ? cwd + name : cwd + "/" + name;
    }

    std::string realPath(const std::string& path)
    {
        status("SFTP: realpath " + path);
        char target[kNameBuffer];
        const int rc = run([&] {
            return libssh2_sftp_symlink_ex(sftp, path.data(), static_cast<unsigned int>(path.size()), target,
                                           sizeof target - 1, LIBSSH2_SFTP_REALPATH);
        });
        judge(rc, "realpath", path);
        ok();
        return std::string(target, static_cast<std::size_t>(rc));
    }

    // The attributes of a path (links followed). An error status ends the
    // operation, or gives nullopt when the caller can do without.
    std::optional<LIBSSH2_SFTP_ATTRIBUTES> statPath(const std::string& path, bool mayFail)
    {
        status("SFTP: stat " + path);
        LIBSSH2_SFTP_ATTRIBUTES attributes {};
        const int rc = run([&] {
            return libssh2_sftp_stat_ex(sftp, path.data(), static_cast<unsigned int>(path.size()),
                                        LIBSSH2_SFTP_STAT, &attributes);
        });
        try {
            judge(rc, "stat", path);
        } catch (const SftpError& e) {
            if (mayFail && e.kind() == SftpError::Kind::Status)
                return std::nullopt;
            throw;
        }
        ok();
        return attributes;
    }

    LIBSSH2_SFTP_HANDLE* open(const std::string& path, unsigned long flags, int type, const std::string& shown)
    {
        status("SFTP: " + shown);
        auto* handle = runPointer([&] {
            return libssh2_sftp_open_ex(sftp, path.data(), static_cast<unsigned int>(path.size()), flags,
                                        LIBSSH2_SFTP_S_IRUSR | LIBSSH2_SFTP_S_IWUSR | LIBSSH2_SFTP_S_IRGRP |
                                            LIBSSH2_SFTP_S_IROTH,
                                        type);
        });
        if (!handle)
            judge(libssh2_session_last_errno(session), type == LIBSSH2_SFTP_OPENDIR ? "opendir" : "open", path);
        handles.push_back(handle);
        ok();
        return handle;
    }

    bool isOpen(LIBSSH2_SFTP_HANDLE* handle) const
    {
        return std::find(handles.begin(), handles.end(), handle) != handles.end();
    }

    void close(LIBSSH2_SFTP_HANDLE* handle, const std::string& path)
    {
        status("SFTP: close " + path);
        const int rc = run([&] { return libssh2_sftp_close_handle(handle); });
        // libssh2 has released the handle whatever the answer was.
        handles.erase(std::find(handles.begin(), handles.end(), handle));
        judge(rc, "close", path);
        ok();
    }

    // Closes a remote file or folder when its operation ends early; the
    // operation's own error is the one that counts.
    struct OpenHandle {
        OpenHandle(Impl& impl, LIBSSH2_SFTP_HANDLE* h, std::string p) : d(impl), handle(h), path(std::move(p)) {}
        ~OpenHandle()
        {
            if (handle && d.isOpen(handle)) {
                try {
                    d.close(handle, path);
                } catch (...) {
                }
            }
        }
        void close()
        {
            d.close(std::exchange(handle, nullptr), path);
        }
        Impl& d;
        LIBSSH2_SFTP_HANDLE* handle;
        std::string path;
    };

    // Runs the data phase of a listing or transfer between the transaction
    // events; the stop event fires once, from AbortTransfer when the
    // transfer is aborted.
    template <class Body>
    void dataPhase(Body body)
    {
        received = 0;
        sent = 0;
        aborted = false;
        startFired = false;
        stopFired = false;
        transferActive = true;
        try {
            fireStart();
            body();
        } catch (...) {
            transferActive = false;
            if (startFired && !stopFired) {
                try {
                    fireStop();
                } catch (...) {
                    // The transfer's own error is the one that counts.
                }
            }
            throw;
        }
        transferActive = false;
        if (!stopFired)
            fireStop();
    }

    char* block()
    {
        if (buffer.empty())
            buffer.resize(std::max(kReadBlock, kWriteBlock));
        return buffer.data();
    }

    // The read size for a remote file: libssh2 asks for four times as much
    // ahead, so a small file gets a small size (one request and the one
    // that finds the end) instead of some thirty requests past its end. The
    // size stays the same for the handle's life, as libssh2 needs.
    std::size_t readBlockFor(LIBSSH2_SFTP_HANDLE* handle, const std::string& path, std::int64_t offset)
    {
        LIBSSH2_SFTP_ATTRIBUTES attributes {};
        const int rc = run([&] { return libssh2_sftp_fstat_ex(handle, &attributes, 0); });
        judge(rc, "stat", path);
        if (!(attributes.flags & LIBSSH2_SFTP_ATTR_SIZE))
            return kReadBlock;
        const auto left = static_cast<std::int64_t>(attributes.filesize) - offset;
        constexpr std::int64_t kSmallest = 8192;
        return static_cast<std::size_t>(std::clamp<std::int64_t>(left / 4 + 1, kSmallest, kReadBlock));
    }

    void download(const std::string& remoteName, const std::string& localPath, bool resume)
    {
        Busy busyScope(*this);
        localTouched = false;
        requireConnected();
        const std::string path = remotePath(remoteName);
        const std::string local = localPath.empty() ? platform::LastComponent(remoteName) : localPath;
        std::optional<platform::LocalFile> file;
        std::int64_t offset = 0;
        if (resume) {
            file.emplace(local, platform::LocalFile::Mode::Append);
            localTouched = true;
            offset = file->size();
        }
        OpenHandle remote(*this,
                          open(path, LIBSSH2_FXF_READ, LIBSSH2_SFTP_OPENFILE,
                               "open " + path + " for reading" + (resume ? " from " + std::to_string(offset) : "")),
                          path);
        // The local file is created or emptied only once the server has
        // opened the remote one.
        if (!resume) {
            file.emplace(local, platform::LocalFile::Mode::CreateTruncate);
            localTouched = true;
        }
        libssh2_sftp_seek64(remote.handle, static_cast<libssh2_uint64_t>(offset));
        const std::size_t readSize = readBlockFor(remote.handle, path, offset);
        char* data = block();
        dataPhase([&] {
            for (;;) {
                const ssize_t n = libssh2_sftp_read(remote.handle, data, readSize);
                if (n == LIBSSH2_ERROR_EAGAIN) {
                    waitSocket();
                    continue;
                }
                progressed();
                judge(n, "read", path);
                if (n == 0)
                    break;
                file->writeAll(data, static_cast<std::size_t>(n));
                received += n;
                if (q.OnPacketRecvd)
                    q.OnPacketRecvd();
                checkAborted();
            }
        });
        status("SFTP: received " + std::to_string(received) + " bytes");
        remote.close();
        file->close();
    }

    void upload(const std::string& localPath, const std::string& remoteName, std::optional<std::int64_t> start)
    {
        Busy busyScope(*this);
        remoteStarted = false;
        requireConnected();
        if (start && *start < 0)
            throw platform::FileError(EINVAL);
        platform::LocalFile file(localPath, platform::LocalFile::Mode::Read);
        const std::string path = remotePath(remoteName.empty() ? platform::LastComponent(localPath) : remoteName);
        const unsigned long flags =
            LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | (start ? 0UL : static_cast<unsigned long>(LIBSSH2_FXF_TRUNC));
        OpenHandle remote(*this,
                          open(path, flags, LIBSSH2_SFTP_OPENFILE,
                               "open " + path + " for writing" + (start ? " at " + std::to_string(*start) : "")),
                          path);
        remoteStarted = true;
        if (start) {
            file.seek(*start);
            libssh2_sftp_seek64(remote.handle, static_cast<libssh2_uint64_t>(*start));
        }
        char* data = block();
        // data[begin, end) is sent or waiting to be sent and not yet
        // acknowledged; libssh2 remembers how much of it is on the wire.
        std::size_t begin = 0;
        std::size_t end = 0;
        bool endOfFile = false;
        dataPhase([&] {
            for (;;) {
                if (!endOfFile && end - begin <= kWriteBlock / 2) {
                    if (begin > 0) {
                        std::memmove(data, data + begin, end - begin);
                        end -= begin;
                        begin = 0;
                    }
                    while (!endOfFile && end < kWriteBlock) {
                        const std::size_t n = file.read(data + end, kWriteBlock - end);
                        endOfFile = n == 0;
                        end += n;
                    }
                }
                if (begin == end)
                    break;
                const ssize_t n = libssh2_sftp_write(remote.handle, data + begin, end - begin);
                if (n == LIBSSH2_ERROR_EAGAIN) {
                    waitSocket();
                    continue;
                }
                progressed();
                judge(n, "write", path);
                begin += static_cast<std::size_t>(n);
                sent += n;
                if (n > 0 && q.OnPacketSent)
                    q.OnPacketSent();
                checkAborted();
            }
        });
        status("SFTP: sent " + std::to_string(sent) + " bytes");
        remote.close();
    }

    void listRemote(const std::string& maskArgument)
    {
        Busy busyScope(*this);
        requireConnected();
        names.clear();
        sizes.clear();
        dates.clear();
        const std::string mask = std::string(platform::TrimSpacesAndTabs(maskArgument));
        const std::string folder = cwd;
        OpenHandle dir(*this, open(folder, 0, LIBSSH2_SFTP_OPENDIR, "opendir " + folder), folder);
        dataPhase([&] {
            char name[kNameBuffer];
            for (;;) {
                LIBSSH2_SFTP_ATTRIBUTES attributes {};
                const int n = libssh2_sftp_readdir_ex(dir.handle, name, sizeof name, nullptr, 0, &attributes);
                if (n == LIBSSH2_ERROR_EAGAIN) {
                    waitSocket();
                    continue;
                }
                progressed();
                judge(n, "readdir", folder);
                if (n == 0)
                    break;
                const std::string entry(name, static_cast<std::size_t>(n));
                if (platform::MatchesMaskList(entry, mask))
                    addListed(entry, attributes);
                checkAborted();
            }
        });
        status("SFTP: listed " + std::to_string(names.size()) + " files");
        dir.close();
    }

    // Plain files enter the listing; a link counts as the plain file it
    // points to, never as a folder.
    void addListed(const std::string& entry, LIBSSH2_SFTP_ATTRIBUTES attributes)
    {
        if (!(attributes.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS))
            return;
        if (LIBSSH2_SFTP_S_ISLNK(attributes.permissions)) {
            const auto target = statPath(remotePath(entry), true);
            if (!target || !(target->flags & LIBSSH2_SFTP_ATTR_PERMISSIONS))
                return;
            attributes = *target;
        }
        if (!LIBSSH2_SFTP_S_ISREG(attributes.permissions))
            return;
        names.push_back(entry);
        sizes.push_back(attributes.flags & LIBSSH2_SFTP_ATTR_SIZE ? std::to_string(attributes.filesize) : "0");
        dates.push_back(attributes.flags & LIBSSH2_SFTP_ATTR_ACMODTIME ? std::to_string(attributes.mtime) : "");
    }

    void changeDir(const std::string& dir)
    {
        Busy busyScope(*this);
        requireConnected();
        const std::string resolved = realPath(remotePath(std::string(platform::TrimSpacesAndTabs(dir))));
        const auto attributes = statPath(resolved, false);
        if ((attributes->flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) && !LIBSSH2_SFTP_S_ISDIR(attributes->permissions)) {
            lastStatus = LIBSSH2_FX_NOT_A_DIRECTORY;
            status("SFTP: " + resolved + " is not a directory");
            throw SftpError(SftpError::Kind::Status, StatusMessage(LIBSSH2_FX_NOT_A_DIRECTORY, resolved),
                            LIBSSH2_FX_NOT_A_DIRECTORY, "stat");
        }
        cwd = resolved;
        status("SFTP: working directory " + cwd);
    }

    void deleteFile(const std::string& name)
    {
        Busy busyScope(*this);
        requireConnected();
        const std::string path = remotePath(name);
        status("SFTP: remove " + path);
        const int rc = run([&] {
            return libssh2_sftp_unlink_ex(sftp, path.data(), static_cast<unsigned int>(path.size()));
        });
        judge(rc, "remove", path);
        ok();
    }

    SftpSession& q;
    platform::Application& app;
    QObject context;
    QTimer stallTimer;

    int fd = -1;
    std::unique_ptr<QSocketNotifier> readNotifier;
    std::unique_ptr<QSocketNotifier> writeNotifier;
    LIBSSH2_SESSION* session = nullptr;
    LIBSSH2_SFTP* sftp = nullptr;
    std::vector<LIBSSH2_SFTP_HANDLE*> handles; // open remote files and folders

    bool connected = false;
    int busy = 0;
    bool activity = false;          // the socket was ready during the last wait
    std::int64_t lastActivity = 0;  // tick of the last data seen
    bool transferActive = false;
    bool aborted = false;
    bool startFired = false;
    bool stopFired = false;
    bool localTouched = false;
    bool remoteStarted = false;
    int lastStatus = 0;
    std::string cwd;
    std::vector<std::string> names;
    std::vector<std::string> sizes;
    std::vector<std::string> dates;
    std::int64_t received = 0;
    std::int64_t sent = 0;
    std::vector<char> buffer; // one transfer block, allocated once
};

SftpSession::SftpSession(platform::Application& app) : d(std::make_unique<Impl>(*this, app))
{
    KnownHostsFile = DefaultKnownHostsFile();
}

SftpSession::~SftpSession()
{
    try {
        d->disconnect();
    } catch (...) {
    }
    d->teardown();
}

bool SftpSession::ControlConnected() const
{
    return d->connected;
}

int SftpSession::LastReplyCode() const
{
    return d->lastStatus;
}

const std::string& SftpSession::RemoteDirectory() const
{
    return d->cwd;
}

const std::vector<std::string>& SftpSession::ListedFileNames() const
{
    return d->names;
}

const std::vector<std::string>& SftpSession::ListedFileSizes() const
{
    return d->sizes;
}

const std::vector<std::string>& SftpSession::ListedFileDates() const
{
    return d->dates;
}

std::int64_t SftpSession::ReceivedCount() const
{
    return d->received;
}

std::int64_t SftpSession::SentCount() const
{
    return d->sent;
}

bool SftpSession::LocalFileTouched() const
{
    return d->localTouched;
}

bool SftpSession::RemoteTransferStarted() const
{
    return d->remoteStarted;
}

void SftpSession::Connect()
{
    d->connect();
}

void SftpSession::Disconnect()
{
    d->disconnect();
}

void SftpSession::AbortTransfer()
{
    d->abortTransfer();
}

void SftpSession::ChangeRemoteDir(const std::string& dir)
{
    d->changeDir(dir);
}

void SftpSession::DeleteRemoteFile(const std::string& name)
{
    d->deleteFile(name);
}

void SftpSession::SetTransferType(int)
{
    Impl::Busy busyScope(*d);
    d->requireConnected();
}

void SftpSession::ListRemote(const std::string& mask)
{
    d->listRemote(mask);
}

void SftpSession::RetrieveFile(const std::string& remoteName, const std::string& localPath)
{
    d->download(remoteName, localPath, false);
}

void SftpSession::ResumeRetrieve(const std::string& remoteName, const std::string& localPath)
{
    d->download(remoteName, localPath, true);
}

void SftpSession::StoreFile(const std::string& localPath, const std::string& remoteName)
{
    d->upload(localPath, remoteName, std::nullopt);
}

void SftpSession::ResumeStore(const std::string& localPath, const std::string& remoteName,
                              std::int64_t startPosition)
{
    d->upload(localPath, remoteName, startPosition);
}

} // namespace sftp
