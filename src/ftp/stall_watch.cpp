#include "ftp/stall_watch.h"

#include "platform/application.h"

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <string>

namespace ftp {

StallWatch::StallWatch(const int& limitSeconds) : limitSeconds_(limitSeconds)
{
    // The timer's event alone wakes the waiting loop, which then looks.
    wake_.setSingleShot(true);
    wake_.setTimerType(Qt::PreciseTimer);
}

void StallWatch::restart()
{
    progressed();
    wake_.stop();
}

void StallWatch::progressed()
{
    last_ = platform::Application::tickCount();
}

void StallWatch::check()
{
    const int seconds = limitSeconds_;
    if (seconds <= 0) {
        wake_.stop();
        return;
    }
    const std::int64_t left =
        last_ + static_cast<std::int64_t>(seconds) * 1000 - platform::Application::tickCount();
    if (left <= 0) {
        wake_.stop();
        if (action_)
            action_();
        throw std::runtime_error("no data for " + std::to_string(seconds) + " seconds");
    }
    // A timer set before later progress fires early; the look then finds
    // time left and sets it again for the rest.
    if (!wake_.isActive())
        wake_.start(static_cast<int>(std::min<std::int64_t>(left, INT_MAX)));
}

void StallWatch::stop()
{
    wake_.stop();
}

} // namespace ftp
