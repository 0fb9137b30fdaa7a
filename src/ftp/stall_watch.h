#pragma once

// StallWatch: the bound on an operation's waits without progress (no byte on the data connection, no reply line).
//
// The clock starts when an operation begins or its connection stands, and
// again at every sign of progress, so a slow server that keeps sending is
// never cut off. A wait that finds the bound passed runs the stall action
// (the client closes its connections) and fails with "no data for N
// seconds". A single-shot timer wakes the event loop when the bound would
// pass: no wait polls, and progress only notes the time.

#include <QTimer>

#include <cstdint>
#include <functional>

namespace ftp {

class StallWatch {
public:
    // limitSeconds is read at every look (the client's setting); 0 or less:
    // no bound.
    explicit StallWatch(const int& limitSeconds);
    StallWatch(const StallWatch&) = delete;
    StallWatch& operator=(const StallWatch&) = delete;

    void setStallAction(std::function<void()> action) { action_ = std::move(action); }

    // An operation begins, or its connection stands: the clock starts.
    void restart();
    // A byte or a reply line: the clock starts again. Cheap, no allocation.
    void progressed();
    // Before each wait: throws after the stall action once the bound has
    // passed; otherwise makes sure the event loop wakes when it would.
    void check();
    // The operation has ended: no wake-up is left behind.
    void stop();

private:
    const int& limitSeconds_;
    std::int64_t last_ = 0; // tick count of the last progress
    std::function<void()> action_;
    QTimer wake_;
};

} // namespace ftp
