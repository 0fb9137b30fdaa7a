#pragma once

// Deadline: a bound in milliseconds on a wait, by the application's tick count; none when not positive.

#include "platform/application.h"

#include <cstdint>

namespace platform {

class Deadline {
public:
    explicit Deadline(int ms) : end_(ms > 0 ? platform::Application::tickCount() + ms : -1) {}
    bool expired() const { return end_ >= 0 && platform::Application::tickCount() >= end_; }
    // For waitForEvents: -1 without a bound.
    int remaining() const
    {
        if (end_ < 0)
            return -1;
        const auto left = end_ - platform::Application::tickCount();
        return left > 0 ? static_cast<int>(left) : 0;
    }

private:
    std::int64_t end_;
};

} // namespace platform
