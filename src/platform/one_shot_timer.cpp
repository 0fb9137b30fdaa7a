#include "platform/one_shot_timer.h"

#include "platform/application.h"

namespace platform {

OneShotTimer::OneShotTimer(Application& app, int intervalMs, std::function<void()> onTimer,
                           QObject* parent)
    : QObject(parent), app_(app), onTimer_(std::move(onTimer))
{
    // Periodic like a window timer: the handler is the one that disables it.
    timer_.setSingleShot(false);
    timer_.setInterval(intervalMs);
    connect(&timer_, &QTimer::timeout, this, [this] { app_.guarded(onTimer_); });
}

void OneShotTimer::setEnabled(bool enabled)
{
    if (enabled) {
        if (!timer_.isActive())
            timer_.start();
    } else {
        timer_.stop();
    }
}

} // namespace platform
