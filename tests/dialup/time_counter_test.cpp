// TTimeCounter: the countdown's arithmetic by direct ticks, and its timer.

#include "dialup/time_counter.h"
#include "platform/application.h"

#include <gtest/gtest.h>

namespace {

using dialup::TTimeCounter;

// Each case runs a fresh counter through direct Tick calls, with no event loop, so the real timer
// cannot add ticks of its own.
TEST(TimeCounter, TicksCountDownAndTimeOutAtZeroOrBelow)
{
    struct Case {
        int seconds;
        int ticks;
        int remaining;
        bool timedOut;
    };
    // Each row gives the start count, the ticks sent and the state expected afterwards. The count
    // runs on below zero, so 2 seconds and 3 ticks leave -1, and starts of 0 or -5 time out on
    // their first tick.
    const Case cases[] = {
        {2, 1, 1, false}, {2, 2, 0, true}, {2, 3, -1, true}, {1, 1, 0, true},
        {0, 1, -1, true}, {-5, 1, -6, true}, {120, 119, 1, false}, {120, 120, 0, true},
    };
    for (const Case& c : cases) {
        TTimeCounter counter;
        counter.Seconds = c.seconds;
        counter.Start();
        for (int i = 0; i < c.ticks; ++i)
            counter.Tick();
        EXPECT_EQ(counter.Remaining, c.remaining) << c.seconds << " seconds, " << c.ticks << " ticks";
        EXPECT_EQ(counter.TimedOut, c.timedOut) << c.seconds << " seconds, " << c.ticks << " ticks";
        // The timer runs on until Stop.
        EXPECT_TRUE(counter.Running());
        counter.Stop();
        EXPECT_FALSE(counter.Running());
    }
}

TEST(TimeCounter, StartsFromSecondsWithoutClearingTimedOut)
{
    TTimeCounter counter;
    EXPECT_EQ(counter.Seconds, 60);
    EXPECT_FALSE(counter.Running());
    counter.Seconds = 1;
    counter.Start();
    counter.Tick();
    ASSERT_TRUE(counter.TimedOut);
    counter.Seconds = 5;
    // This Start loads 5 into Remaining but leaves the flag from the first run, so whoever reuses
    // a counter has to clear TimedOut separately.
    counter.Start();
    EXPECT_EQ(counter.Remaining, 5);
    EXPECT_TRUE(counter.TimedOut);
}

TEST(TimeCounter, NoUnderflowAtTheLowestCount)
{
    TTimeCounter counter;
    counter.Seconds = std::numeric_limits<std::int32_t>::min();
    counter.Start();
    // One less than the lowest value would overflow, so the tick holds the count where it is and
    // still times out.
    counter.Tick();
    EXPECT_EQ(counter.Remaining, std::numeric_limits<std::int32_t>::min());
    EXPECT_TRUE(counter.TimedOut);
}

TEST(TimeCounter, TimerTicksOncePerSecondWhileEventsAreHandled)
{
    platform::Application app;
    TTimeCounter counter;
    counter.Seconds = 2;
    counter.Start();
    const auto deadline = platform::Application::tickCount() + 5000;
    while (!counter.TimedOut && platform::Application::tickCount() < deadline)
        app.waitForEvents(200);
    // deadline - 5000 is the reading taken just after Start, so this is the whole wait.
    const auto elapsed = platform::Application::tickCount() - (deadline - 5000);
    EXPECT_TRUE(counter.TimedOut);
    EXPECT_GE(elapsed, 1900);
    EXPECT_TRUE(counter.Running());
    counter.Stop();
}

} // namespace
