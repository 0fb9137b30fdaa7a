#include "platform/close_signals.h"

#include <QGuiApplication>
#include <QSocketNotifier>
#include <QWindow>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {

// Created once and never closed: a handler may write to it at any moment,
// also while the process winds down.
int signalPipe[2] = {-1, -1};

extern "C" void onCloseSignal(int)
{
    const int savedErrno = errno;
    const char byte = 1;
    // A full pipe already holds a wake-up: a lost byte loses nothing.
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
    errno = savedErrno;
}

} // namespace

void CloseSignals::Install()
{
    if (signalPipe[0] >= 0)
        return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0) {
        signalPipe[0] = signalPipe[1] = -1;
        return;
    }
    struct sigaction action {};
    action.sa_handler = onCloseSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

CloseSignals::CloseSignals(QObject* parent) : QObject(parent)
{
    Install();
    if (signalPipe[0] < 0)
        return;
    notifier_ = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &CloseSignals::onSignal);
}

CloseSignals::~CloseSignals() = default;

void CloseSignals::onSignal()
{
    char buffer[16];
    while (::read(signalPipe[0], buffer, sizeof buffer) > 0) {
    }
    received_ = true;
    // A box that waits for an answer would hold up the close: it goes first.
    if (QWindow* modal = QGuiApplication::modalWindow())
        modal->close();
    if (onClose_)
        onClose_();
    else
        pending_ = true;
}

void CloseSignals::setOnClose(std::function<void()> onClose)
{
    onClose_ = std::move(onClose);
    if (pending_ && onClose_) {
        pending_ = false;
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (onClose_)
                    onClose_();
            },
            Qt::QueuedConnection);
    }
}

} // namespace platform
