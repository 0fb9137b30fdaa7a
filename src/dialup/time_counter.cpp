/*
 * Counts Remaining down from Seconds, one per QTimer timeout, and sets TimedOut once it reaches
 * zero.
 */
#include "dialup/time_counter.h"

#include <limits>

namespace dialup {

TTimeCounter::TTimeCounter()
{
    timer_.setInterval(1000);
    timer_.setTimerType(Qt::CoarseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
}

void TTimeCounter::Start()
{
    Remaining = Seconds;
    timer_.start();
}

void TTimeCounter::Tick()
{
    // Stopping at the minimum keeps a long-running count from overflowing.
    if (Remaining > std::numeric_limits<std::int32_t>::min())
        --Remaining;
    if (Remaining <= 0)
        TimedOut = true;
}

void TTimeCounter::Stop()
{
    timer_.stop();
}

} // namespace dialup
