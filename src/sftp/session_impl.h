#pragma once

// SftpSession::Impl: the session's private state and steps, shared by the files that make up the session.
//
// session_io.cpp: events, the socket's waits and closes; session_connect.cpp:
// look-up, TCP, handshake, host key, login, disconnect; session_requests.cpp:
// single requests (realpath, stat, open, close, listing, folders, remove);
// session_transfers.cpp: downloads and uploads. Not for use outside src/sftp.

#include "platform/application.h"
#include "platform/connect_errors.h"
#include "platform/deadline.h"
#include "sftp/sftp_session.h"

#include <QHostAddress>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <libssh2.h>
#include <libssh2_sftp.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sftp {

// The session's own error messages, beside the connect-phase texts both
// clients share.
using namespace platform::connect_errors; // the connect-phase texts both clients share

inline constexpr const char* kRequestCanceled = "Request Canceled";
inline constexpr const char* kTransferAborted = "Transfer aborted";
inline constexpr const char* kConnectionLost = "Connection lost";
inline constexpr const char* kBusy = "SFTP session busy";

// A download asks for this much per read; libssh2 keeps four times as much
// in flight as read requests of up to 30000 bytes each. 2 MiB in flight (as
// much as OpenSSH's client asks ahead) keeps the server sending while the
// agent is busy or waits for the processor; 1 MiB left it idle at times.
inline constexpr std::size_t kReadBlock = 512 * 1024;
// An upload hands libssh2 up to this much unacknowledged data at a time
// (sent as write requests of up to 30000 bytes, all in flight at once) and
// refills the block when half of it has been acknowledged.
inline constexpr std::size_t kWriteBlock = 1024 * 1024;
inline constexpr std::size_t kNameBuffer = 4096;

inline SftpError SessionError(const std::string& message)
{
    return SftpError(SftpError::Kind::Session, message);
}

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
    void status(const std::string& text);

    void fireStart();

    void fireStop();

    // --- the connection ---------------------------------------------------
    // Releases everything without a word to the server and without events.
    // The socket is shut first, so that what libssh2 still tries to send or
    // read fails at once instead of waiting.
    void teardown();

    // Every close of an open session: the log line and the disconnect event.
    void closed(const std::string& why);

    // The connection failed: the session closes, so that the next Connect
    // logs in again. libssh2's reason follows the message.
    [[noreturn]] void lost(const std::string& detail);

    [[noreturn]] void lostWith(const std::string& message);

    std::string libraryMessage() const;

    // True when the server has closed the connection (or it failed) while no
    // operation was reading it; data that waits is left for the next request.
    bool peerGone() const;

    void syncLostConnection();

    void requireConnected();

    // Between operations the socket is watched for the server's close.
    void watchIdleSocket();

    void onReadable();

    void makeNotifiers();

    [[noreturn]] void abortNow();

    void checkAborted();

    // Waits until the socket is ready the way libssh2 last asked for, while
    // the event loop runs. Ends the operation on an abort, when the
    // application is ending, when a nested handler closed the session, and
    // after StallTimeout seconds without any data.
    void waitSocket();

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
    std::vector<QHostAddress> lookUp(const std::string& name);

    std::vector<QHostAddress> resolve(const std::string& name);

    // Waits for a non-blocking connect; true when it succeeded.
    bool awaitConnect(int socket, const platform::Deadline& deadline);

    // One TCP connection to the first address that takes it, in the order
    // of the look-up (IPv4 and IPv6 alike); the whole set-up within Timeout.
    void openSocket(const std::vector<QHostAddress>& addresses, int port);

    void checkHostKey();

    // A refusal of one method lets the next one try; any other failure is
    // the connection's.
    bool accepted(int rc, const std::string& refusal);

    void authenticate();

    void connect();

    void disconnect();

    void abortTransfer();

    // --- requests ----------------------------------------------------------
    // The result of a request: a status the server sent ends the operation
    // with its message; any other failure is the connection's.
    void judge(long long rc, const char* request, const std::string& path);

    void ok() { status("SFTP: status 0 ok"); }

    std::string remotePath(const std::string& name) const;

    std::string realPath(const std::string& path);

    // The attributes of a path (links followed). An error status ends the
    // operation, or gives nullopt when the caller can do without.
    std::optional<LIBSSH2_SFTP_ATTRIBUTES> statPath(const std::string& path, bool mayFail);

    LIBSSH2_SFTP_HANDLE* open(const std::string& path, unsigned long flags, int type, const std::string& shown);

    bool isOpen(LIBSSH2_SFTP_HANDLE* handle) const;

    void close(LIBSSH2_SFTP_HANDLE* handle, const std::string& path);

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

    char* block();

    // The read size for a remote file: libssh2 asks for four times as much
    // ahead, so a small file gets a small size (one request and the one
    // that finds the end) instead of some thirty requests past its end. The
    // size stays the same for the handle's life, as libssh2 needs.
    std::size_t readBlockFor(LIBSSH2_SFTP_HANDLE* handle, const std::string& path, std::int64_t offset);

    void download(const std::string& remoteName, const std::string& localPath, bool resume);

    void upload(const std::string& localPath, const std::string& remoteName, std::optional<std::int64_t> start);

    void listRemote(const std::string& maskArgument);

    // Plain files enter the listing; a link counts as the plain file it
    // points to, never as a folder.
    void addListed(const std::string& entry, LIBSSH2_SFTP_ATTRIBUTES attributes);

    void changeDir(const std::string& dir);

    void deleteFile(const std::string& name);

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

} // namespace sftp
