/*
 * Carries a blocked libssh2 call through the event loop and brings an open session to its end.
 * waitSocket enables the notifiers for the direction libssh2 asks for, lets events run, then
 * either returns for another try or throws. The ends of a session handled here go through closed,
 * which runs teardown before it reports, so that handlers already find the session closed. Between
 * operations only the read notifier is on, and onReadable uses it to notice a server that hangs
 * up.
 */
#include "sftp/session_impl.h"

#include <algorithm>
#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace sftp {

void SftpSession::Impl::status(const std::string& text)
{
    if (!q.OnStatus)
        return;
    try {
        q.OnStatus(text);
    } catch (...) {
        // Errors of the status event are ignored.
    }
}

void SftpSession::Impl::fireStart()
{
    startFired = true;
    if (q.OnTransactionStart)
        q.OnTransactionStart();
}

// The flag is set before the handler runs: dataPhase tests it and so does not fire the event again
// after a handler that throws.
void SftpSession::Impl::fireStop()
{
    stopFired = true;
    if (q.OnTransactionStop)
        q.OnTransactionStop();
}

void SftpSession::Impl::teardown()
{
    connected = false;
    transferActive = false;
    readNotifier.reset();
    writeNotifier.reset();
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
    // The libssh2 objects go from the inside out: handles, SFTP channel, session, and the
    // descriptor last because they still use it. Four tries each keep a repeated EAGAIN from
    // hanging the close.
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

void SftpSession::Impl::closed(const std::string& why)
{
    // A second close finds neither socket nor session and stays silent, so the disconnect event
    // fires once per connection.
    if (fd < 0 && !session)
        return;
    teardown();
    status("SSH: " + why);
    if (q.OnDisconnect)
        q.OnDisconnect();
}

void SftpSession::Impl::lost(const std::string& detail)
{
    lostWith(detail.empty() ? std::string(kConnectionLost) : kConnectionLost + (": " + detail));
}

void SftpSession::Impl::lostWith(const std::string& message)
{
    closed("connection lost");
    throw SftpError(SftpError::Kind::ConnectionLost, message);
}

std::string SftpSession::Impl::libraryMessage() const
{
    // With a want_buf of 0 the text still belongs to the session, so it is copied before a
    // teardown can free it.
    char* message = nullptr;
    if (session)
        libssh2_session_last_error(session, &message, nullptr, 0);
    return message ? message : "";
}

bool SftpSession::Impl::peerGone() const
{
    char c;
    // Peeking leaves the byte for libssh2. A result of 0 is the server's orderly close, 1 is
    // waiting data, and EAGAIN is a quiet but living connection.
    const ssize_t n = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

void SftpSession::Impl::syncLostConnection()
{
    if (connected && peerGone())
        closed("connection closed by the server");
}

void SftpSession::Impl::requireConnected()
{
    syncLostConnection();
    if (!connected)
        throw SftpError(SftpError::Kind::ConnectionLost, kNotConnected);
}

void SftpSession::Impl::watchIdleSocket()
{
    if (busy == 0 && connected && readNotifier) {
        writeNotifier->setEnabled(false);
        readNotifier->setEnabled(true);
    }
}

void SftpSession::Impl::onReadable()
{
    activity = true;
    if (busy > 0 || !readNotifier)
        return;
    // Unread data would make the notifier fire again and again, so it stays off until the next
    // operation ends and calls watchIdleSocket.
    readNotifier->setEnabled(false);
    if (peerGone())
        app.guarded([this] { closed("connection closed by the server"); });
}

void SftpSession::Impl::makeNotifiers()
{
    readNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    writeNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
    readNotifier->setEnabled(false);
    writeNotifier->setEnabled(false);
    QObject::connect(readNotifier.get(), &QSocketNotifier::activated, &context, [this] { onReadable(); });
    QObject::connect(writeNotifier.get(), &QSocketNotifier::activated, &context, [this] { activity = true; });
}

void SftpSession::Impl::abortNow()
{
    closed("session closed after the abort");
    throw SftpError(SftpError::Kind::Aborted, kTransferAborted);
}

void SftpSession::Impl::checkAborted()
{
    if (transferActive && aborted)
        abortNow();
}

void SftpSession::Impl::waitSocket()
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
    // A handler that ran during the wait may have closed the session; teardown then leaves both
    // notifiers null.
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
    // Data does not restart the single-shot timer; once it has fired, it is set to the time that
    // is left. With StallTimeout 300, last data at tick 200000 and now at 300000, that is 200000
    // ms.
    if (q.StallTimeout > 0 && !stallTimer.isActive()) {
        const std::int64_t left = lastActivity + static_cast<std::int64_t>(q.StallTimeout) * 1000 - now;
        stallTimer.start(static_cast<int>(std::max<std::int64_t>(left, 1)));
    }
}

} // namespace sftp
