/*
 * Drives the application object, the one-shot timer, the close signals, the date text and the Qt
 * platform fallback, using real Qt events and real clocks. Event-loop tests create a
 * platform::Application, queue work with QTimer::singleShot and then pump through WaitSeconds,
 * processMessages or waitForEvents, since queued work runs only while something pumps. Tests that
 * install message or signal handlers do so in a death-test child, which keeps those handlers out
 * of the other tests.
 */
#include "platform/application.h"
#include "platform/close_signals.h"
#include "platform/date_time_text.h"
#include "platform/one_shot_timer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QtGlobal>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace {

TEST(WaitSeconds, ReturnsAtOnceForZeroOrLess)
{
    platform::Application app;
    int fired = 0;
    // Due at once, yet it still needs a pass of the event loop, so the counter shows whether
    // either wait below pumped.
    QTimer::singleShot(0, [&] { ++fired; });
    platform::WaitSeconds(app, 0);
    platform::WaitSeconds(app, -3);
    // Nothing was waited for, so not even pending events ran.
    EXPECT_EQ(fired, 0);
    // Shows that the callback was pending all along; otherwise the zero above could also come from
    // a timer that cannot fire.
    app.processMessages();
    EXPECT_EQ(fired, 1);
}

TEST(WaitSeconds, ProcessesEventsAndEndsWhenTheApplicationTerminates)
{
    platform::Application app;
    bool handled = false;
    QTimer::singleShot(50, [&] {
        handled = true;
        app.setTerminating();
    });
    QElapsedTimer clock;
    clock.start();
    // The callback ends this wait from inside it, so the wait has to dispatch events and also
    // notice the terminating state before its 30 seconds are up.
    platform::WaitSeconds(app, 30);
    EXPECT_TRUE(handled);
    EXPECT_LT(clock.elapsed(), 30000);
}

TEST(WaitSeconds, WaitsWholeSeconds)
{
    platform::Application app;
    QElapsedTimer clock;
    clock.start();
    platform::WaitSeconds(app, 1);
    // Only a lower bound is checked, because a busy machine may stretch the wait.
    EXPECT_GE(clock.elapsed(), 1000);
}

TEST(Application, HandlerErrorsGoToTheHookAndTheLoopGoesOn)
{
    platform::Application app;
    std::vector<std::string> seen;
    app.setExceptionHook([&](const std::exception& e) { seen.push_back(e.what()); });
    // The exception must stop inside guarded(); if it escaped, the test would end here.
    app.guarded([] { throw std::runtime_error("boom"); });
    EXPECT_EQ(seen, std::vector<std::string>{"boom"});

    // Raised while the main loop dispatches: straight to the hook.
    app.raiseThroughPump(std::make_exception_ptr(std::runtime_error("outside")));
    EXPECT_EQ(seen.back(), "outside");

    // Raised inside a pump: rethrown from that pump, not given to the hook.
    QTimer::singleShot(0, [&] { app.raiseThroughPump(std::make_exception_ptr(std::runtime_error("inside"))); });
    try {
        // A rethrow leaves the loop for the catch below, so the failure line is reached only when
        // 100 pumps return normally.
        for (int i = 0; i < 100; ++i)
            app.waitForEvents(50);
        ADD_FAILURE() << "the pump did not rethrow";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "inside");
    }
    // Still "boom" and "outside"; a third entry would mean the pump's error had gone to the hook
    // as well.
    EXPECT_EQ(seen.size(), 2u);
}

TEST(OneShotTimer, FiresOncePerArmingAndKeepsItsFirstDeadline)
{
    platform::Application app;
    int fired = 0;
    int remainingAfterRearm = -1;
    // Declared before the timer is made so that the handler can reach the timer through it; the
    // handler runs only after arming, when the pointer is set.
    std::unique_ptr<platform::OneShotTimer> timer;
    timer = std::make_unique<platform::OneShotTimer>(app, 200, [&] {
        timer->setEnabled(false);
        ++fired;
    });
    EXPECT_FALSE(timer->enabled());
    timer->setEnabled(true);
    // Re-arming 150 ms later must not push the deadline back.
    QTimer::singleShot(150, [&] {
        timer->setEnabled(true);
        // With the first deadline kept, about 200 - 150 = 50 ms are left here.
        remainingAfterRearm = timer->remainingTime();
    });
    QElapsedTimer clock;
    clock.start();
    // 700 ms reaches past both the first deadline at 200 ms and the 350 ms a restarted timer would
    // have, so an extra firing would be counted.
    while (clock.elapsed() < 700)
        app.waitForEvents(20);
    EXPECT_EQ(fired, 1);
    // The starting value of -1 fails here if the re-arming callback did not run.
    EXPECT_GE(remainingAfterRearm, 0);
    EXPECT_LT(remainingAfterRearm, 150); // a restarted timer would show about 200
    EXPECT_FALSE(timer->enabled());
}

TEST(OneShotTimer, HandlerErrorsReachTheExceptionHook)
{
    platform::Application app;
    std::string seen;
    app.setExceptionHook([&](const std::exception& e) { seen = e.what(); });
    std::unique_ptr<platform::OneShotTimer> timer;
    timer = std::make_unique<platform::OneShotTimer>(app, 1, [&] {
        timer->setEnabled(false);
        throw std::runtime_error("timer failed");
    });
    timer->setEnabled(true);
    for (int i = 0; i < 100 && seen.empty(); ++i)
        app.waitForEvents(20);
    EXPECT_EQ(seen, "timer failed");
}

TEST(DateTimeText, LeavesTheTimeOutAtMidnight)
{
    // The expected month/day/two-digit-year form belongs to the C locale, so the test does not
    // depend on the user's settings.
    std::setlocale(LC_TIME, "C");
    std::tm t{};
    // tm_year counts from 1900 and tm_mon from 0, so 126 and 11 mean December 2026.
    t.tm_year = 2026 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 16;
    t.tm_isdst = -1;
    EXPECT_EQ(platform::DateTimeText(std::mktime(&t)), "12/16/26");
    t.tm_hour = 15;
    t.tm_min = 4;
    t.tm_sec = 5;
    EXPECT_EQ(platform::DateTimeText(std::mktime(&t)), "12/16/26 15:04:05");
}

TEST(QtPlatformFallback, UnreachableDisplaysFallBackToOffscreenUnlessTheUserChose)
{
    struct Case {
        const char* qtPlatform;
        const char* display;
        const char* waylandDisplay;
        const char* expected; // "": Qt's own choice stays
    } const cases[] = {
        {nullptr, nullptr, nullptr, "offscreen"},
        {"", "", "", "offscreen"},
        {nullptr, ":77", nullptr, "xcb;offscreen"},
        {nullptr, nullptr, "wayland-0", "wayland;xcb;offscreen"},
        {nullptr, ":0", "wayland-0", "wayland;xcb;offscreen"},
        {"xcb", ":77", nullptr, ""},
        {"offscreen", nullptr, nullptr, ""},
    };
    // Null and empty variables count alike as unset. A platform the user named wins over any
    // display, and a Wayland display puts wayland ahead of xcb.
    for (const Case& c : cases)
        EXPECT_EQ(platform::QtPlatformFallback(c.qtPlatform, c.display, c.waylandDisplay), c.expected)
            << (c.qtPlatform ? c.qtPlatform : "-") << " " << (c.display ? c.display : "-") << " "
            << (c.waylandDisplay ? c.waylandDisplay : "-");
}

// The statements below run in a child process of their own (the handlers
// they install stay for the life of that process).
class ProcessSetUpDeathTest : public ::testing::Test {
protected:
    // In this style the child starts the test binary afresh instead of continuing from a bare
    // fork, which matters once threads exist.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ProcessSetUpDeathTest, QtWarningsAreDroppedAndAFatalMessageStillSaysWhy)
{
    EXPECT_EXIT(
        {
            unsetenv("QT_LOGGING_RULES");
            platform::KeepQtMessagesOffStandardError();
            std::fputs("[the agent's own text]\n", stderr);
            qWarning("a Qt warning");
            qCritical("a Qt error");
            qFatal("the reason Qt stops");
        },
        // Nothing between the agent's text and the fatal message.
        ::testing::KilledBySignal(SIGABRT), "\\[the agent's own text\\]\nthe reason Qt stops\n$");
}

TEST_F(ProcessSetUpDeathTest, CloseSignalsBeforeAnyoneWatchesReachTheCloseActionOnce)
{
    // Both signals are raised before a CloseSignals object exists, so their arrival has to be
    // remembered until one is watching. The second processEvents call gives a repeated close the
    // chance to show. The counters live in the child, so they reach the parent as text on standard
    // error.
    EXPECT_EXIT(
        {
            platform::CloseSignals::Install();
            std::raise(SIGTERM);
            std::raise(SIGINT);
            platform::CloseSignals closeSignals;
            int closes = 0;
            closeSignals.setOnClose([&] { ++closes; });
            QCoreApplication::processEvents();
            QCoreApplication::processEvents();
            std::fprintf(stderr, "received=%d closes=%d\n", closeSignals.received(), closes);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "received=1 closes=1");
}

} // namespace
