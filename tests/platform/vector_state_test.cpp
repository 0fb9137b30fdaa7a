#include "platform/application.h"
#include "platform/vector_state.h"

#include <gtest/gtest.h>

#include <QTimer>

#include <functional>

namespace {

// Leaves the upper half of YMM0 in use, as a library routine that returns
// without VZEROUPPER does.
void DirtyUpperHalves()
{
#if defined(__x86_64__) || defined(__i386__)
    __asm__ volatile("vpcmpeqd %%ymm0, %%ymm0, %%ymm0" ::: "xmm0");
#endif
}

TEST(VectorState, ClearingEndsTheUseOfTheUpperHalves)
{
    if (!platform::UpperVectorStateKnown())
        GTEST_SKIP() << "the processor does not report the state of its vector registers";
    DirtyUpperHalves();
    EXPECT_TRUE(platform::UpperVectorStateInUse());
    platform::ClearUpperVectorState();
    EXPECT_FALSE(platform::UpperVectorStateInUse());
}

TEST(VectorState, EventLoopPumpsReturnWithTheUpperHalvesUnused)
{
    if (!platform::UpperVectorStateKnown())
        GTEST_SKIP() << "the processor does not report the state of its vector registers";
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
            DirtyUpperHalves();
        });
        while (!handled)
            pump();
        EXPECT_FALSE(platform::UpperVectorStateInUse());
    }
}

} // namespace
