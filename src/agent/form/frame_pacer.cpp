/*
 * Thins out a window's UpdateRequest events with an event filter. admit() decides on each: one let
 * through reaches the widget after the beforePaint_ hook, one held back is swallowed and leaves
 * pending_ set. The timer, which a restore of the window starts again, then has
 * sendUpdateRequest() deliver a single request in place of those held back.
 */
#include "agent/form/frame_pacer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QScreen>
#include <QWidget>

namespace agent {

int FrameIntervalMs(double refreshRateHz)
{
    // Written as a negation so that NaN falls back to 60 Hz too; 60 Hz gives 16 ms, 144 Hz gives 6
    // ms.
    if (!(refreshRateHz >= 24.0 && refreshRateHz <= 240.0))
        refreshRateHz = 60.0;
    return static_cast<int>(1000.0 / refreshRateHz);
}

int MsUntilNextPaint(qint64 nowMs, qint64 lastPaintMs, int frameMs)
{
    if (lastPaintMs < 0)
        return 0;
    const qint64 due = lastPaintMs + frameMs;
    return due > nowMs ? static_cast<int>(due - nowMs) : 0;
}

FramePacer::FramePacer(QWidget* window) : QObject(window), window_(window), frameMs_(FrameIntervalMs(0))
{
    elapsed_.start();
    clock_ = [this] { return elapsed_.elapsed(); };
    nextFrame_.setSingleShot(true);
    nextFrame_.setTimerType(Qt::PreciseTimer);
    connect(&nextFrame_, &QTimer::timeout, this, &FramePacer::sendUpdateRequest);
    window_->installEventFilter(this);
}

bool FramePacer::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != window_)
        return false;
    switch (event->type()) {
    case QEvent::UpdateRequest:
        if (!admit())
            return true;
        if (beforePaint_)
            beforePaint_();
        return false;
    case QEvent::Show:
        if (const QScreen* screen = window_->screen())
            frameMs_ = FrameIntervalMs(screen->refreshRate());
        break;
    case QEvent::WindowStateChange:
        // Restored: what was held back is painted at the next frame.
        if (pending_ && !window_->isMinimized() && !nextFrame_.isActive())
            nextFrame_.start(MsUntilNextPaint(clock_(), lastPaintMs_, frameMs_));
        break;
    default:
        break;
    }
    return false;
}

bool FramePacer::admit()
{
    if (window_->isMinimized()) {
        // Nothing of a minimised window is on the screen.
        pending_ = true;
        ++heldBack_;
        nextFrame_.stop();
        return false;
    }
    const qint64 now = clock_();
    // The pacer's own request skips the wait, so a timer firing slightly early cannot get it held
    // back again.
    const int wait = sending_ ? 0 : MsUntilNextPaint(now, lastPaintMs_, frameMs_);
    if (wait > 0) {
        pending_ = true;
        ++heldBack_;
        if (!nextFrame_.isActive())
            nextFrame_.start(wait);
        return false;
    }
    // This paint covers whatever was held back, so the timer must not ask for another.
    pending_ = false;
    nextFrame_.stop();
    lastPaintMs_ = now;
    return true;
}

void FramePacer::sendUpdateRequest()
{
    if (!pending_)
        return;
    // The widget toolkit asks for no second paint while it waits for the
    // one it asked for: the held-back request is owed to it.
    sending_ = true;
    // sendEvent() returns only after the filter and the widget have handled the request, so
    // sending_ spans the whole delivery and the event can live on the stack.
    QEvent request(QEvent::UpdateRequest);
    QCoreApplication::sendEvent(window_, &request);
    sending_ = false;
}

} // namespace agent
