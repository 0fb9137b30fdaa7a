/*
 * Dirties the upper vector halves through a support helper and checks that they read as unused
 * after a direct clear and after each form of event loop pump, skipping where the state cannot be
 * known.
 */
#include "platform/application.h"
#include "platform/vector_state.h"
#include "support/vector_state_support.h"

#include <gtest/gtest.h>

#include <QTimer>

#include <functional>

namespace {

using testsupport::DirtyUpperVectorHalves;
using testsupport::kVectorStateUnknown;

TEST(VectorState, ClearingEndsTheUseOfTheUpperHalves)
{
    if (!platform::UpperVectorStateKnown())
        GTEST_SKIP() << kVectorStateUnknown;
    DirtyUpperVectorHalves();
    EXPECT_TRUE(platform::UpperVectorStateInUse());
    platform::ClearUpperVectorState();
    EXPECT_FALSE(platform::UpperVectorStateInUse());
}

TEST(VectorState, EventLoopPumpsReturnWithTheUpperHalvesUnused)
{
    if (!platform::UpperVectorStateKnown())
        GTEST_SKIP() << kVectorStateUnknown;
    platform::Application app;
    const std::function<void()> pumps[] = {
        [&] { app.processMessages(); },
        [&] { app.waitForEvents(); },
        [&] { app.waitForEvents(1000); },
    };
    for (const auto& pump : pumps) {
        bool handled = false;
        // An event handler (a repaint, say) leaves the upper halves in use.
        QTimer::singleShot(0, [&] {
            handled = true;
            DirtyUpperVectorHalves();
        });
        // A pump may return before the zero timer has fired, so it repeats until the handler has
        // run; otherwise the check below could pass with nothing dirtied.
        while (!handled)
            pump();
        EXPECT_FALSE(platform::UpperVectorStateInUse());
    }
}

} // namespace
