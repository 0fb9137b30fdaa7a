#pragma once

// TTimeCounter: the one-second countdown behind the dial time-out. Its timer
// ticks only while some message loop runs, like any window timer.

#include <QTimer>

#include <cstdint>

namespace dialup {

// TTimeCounter: the one-second countdown behind the dial time-out.
class TTimeCounter {
public:
    TTimeCounter();
    TTimeCounter(const TTimeCounter&) = delete;
    TTimeCounter& operator=(const TTimeCounter&) = delete;

    // Start: Remaining := Seconds and the timer runs. TimedOut is left as it is.
    void Start();
    // Tick: once per second while the timer runs: one second less; out of time at
    // zero or below. The timer goes on until Stop.
    void Tick();
    // Stop: the timer stops.
    void Stop();

    bool Running() const { return timer_.isActive(); }

    // Seconds: where a count starts.
    std::int32_t Seconds = 60;
    // Remaining: seconds left in the running count.
    std::int32_t Remaining = 0;
    // TimedOut: the count has run out.
    bool TimedOut = false;

private:
    QTimer timer_;
};

} // namespace dialup
