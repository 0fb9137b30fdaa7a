/*
 * Checks how often the window may repaint: first the frame arithmetic from small tables, then a
 * real window shown offscreen whose pacer reads a clock that the test moves by hand. The tests
 * change the bar through progress(), while a paint counter tallies paints per widget and keeps the
 * text the bar showed at its last paint. As long as the clock stands still, changes fall into one
 * frame and must be held back; moving it on by frameMs() makes the next paint due at once.
 */
#include "agent/form/controls.h"
#include "agent/form/frame_pacer.h"

#include "form_test_support.h"
#include "support/paint_counter.h"

#include <QTest>

namespace {

using formtest::RecordingForm;

TEST(FramePacing, FrameIntervalFollowsTheRefreshRate)
{
    // The interval is 1000 / hz with the fraction dropped: 144 Hz gives 6.94, so 6. The rates 0,
    // -1, 23.9 and 1000 fall back to 16, the value for 60 Hz, while 24 and 240 still count.
    struct Case {
        double hz;
        int ms;
    } const cases[] = {{60, 16}, {59.95, 16}, {75, 13}, {144, 6}, {240, 4}, {24, 41}, {30, 33},
                       {0, 16}, {-1, 16}, {23.9, 16}, {1000, 16}};
    for (const Case& c : cases)
        EXPECT_EQ(agent::FrameIntervalMs(c.hz), c.ms) << c.hz;
}

TEST(FramePacing, NextPaintIsAFrameAfterTheLast)
{
    // The wait is 16 - (now - last) and not below 0: a last paint at 90 leaves 6, one at 20 is
    // overdue and gives 0. A last of -1 means no paint yet, so nothing is waited for.
    struct Case {
        qint64 now;
        qint64 last;
        int wait;
    } const cases[] = {{100, -1, 0}, {100, 100, 16}, {100, 90, 6}, {100, 84, 0}, {100, 20, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(agent::MsUntilNextPaint(c.now, c.last, 16), c.wait) << c.now << " " << c.last;
}

// The real window, shown offscreen, with the pacer's clock in the test's hand.
class FramePacerTest : public formtest::FormFixture {
protected:
    void SetUp() override
    {
        FormFixture::SetUp();
        form = std::make_unique<RecordingForm>(app);
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        QCoreApplication::processEvents();
        // The clock and the counter go in after the first show has been processed, so the window's
        // opening paints are not counted.
        form->framePacer()->setClock([this] { return now; });
        paints = std::make_unique<testsupport::PaintCounter>(form.get());
        paints->onPaint = [this](QWidget* w) {
            if (w == form->prBar)
                paintedBar = form->prBar->text();
        };
    }
    void TearDown() override
    {
        // The counter watches the form and goes first. The form goes before the base restores the
        // configuration folder, because a window destroyed without a close still saves its
        // placement.
        paints.reset();
        form.reset();
        FormFixture::TearDown();
    }

    // What the progress handler does for a chunk whose percentage changed.
    void progress(int percent)
    {
        form->setProgressPosition(percent);
        form->repaintProgress();
    }

    qint64 now = 1'000'000'000; // long after the first paint
    std::unique_ptr<RecordingForm> form;
    std::unique_ptr<testsupport::PaintCounter> paints;
    QString paintedBar;
};

TEST_F(FramePacerTest, BarRepaintsAtOnceAFrameAfterItsLastPaint)
{
    progress(10);
    EXPECT_EQ(paints->of("prBar"), 1);
    EXPECT_EQ(paintedBar, QStringLiteral("10%"));
    now += form->framePacer()->frameMs();
    progress(11);
    EXPECT_EQ(paints->of("prBar"), 2);
    EXPECT_EQ(paintedBar, QStringLiteral("11%"));
    EXPECT_EQ(form->framePacer()->heldBack(), 0);
}

TEST_F(FramePacerTest, ChangesWithinOneFrameArePaintedOnceAtTheNextFrame)
{
    progress(0);
    ASSERT_EQ(paints->of("prBar"), 1);
    // The clock stands still: every change below falls into the same frame.
    for (int percent = 1; percent <= 100; ++percent) {
        progress(percent);
        form->setStatusText("Log: line " + std::to_string(percent));
    }
    EXPECT_EQ(paints->of("prBar"), 1);
    EXPECT_GE(form->framePacer()->heldBack(), 99);
    // The next frame paints the last state, once.
    QTRY_COMPARE_WITH_TIMEOUT(paints->of("prBar"), 2, 5000);
    EXPECT_EQ(paintedBar, QStringLiteral("100%"));
    QTRY_COMPARE_WITH_TIMEOUT(form->sBar->simpleText(), QStringLiteral("Log: line 100"), 5000);
    QTest::qWait(100);
    EXPECT_EQ(paints->of("prBar"), 2);
    EXPECT_LE(paints->of("sBar"), 2);
}

TEST_F(FramePacerTest, MinimisedWindowPaintsNothingUntilItIsRestored)
{
    form->setWindowState(form->windowState() | Qt::WindowMinimized);
    QCoreApplication::processEvents();
    // Taken after the event loop has run, so paints caused by the change of state are not blamed
    // on the updates below.
    const int before = paints->total();
    progress(42);
    form->setFileText("file.bin");
    form->setStatusText("Log: while minimised");
    QTest::qWait(200);
    EXPECT_EQ(paints->total(), before);
    EXPECT_GT(form->framePacer()->heldBack(), 0);

    form->setWindowState(form->windowState() & ~Qt::WindowMinimized);
    QTRY_VERIFY_WITH_TIMEOUT(paints->of("prBar") > 0 && paints->of("Edit2") > 0, 5000);
    EXPECT_EQ(paintedBar, QStringLiteral("42%"));
}

} // namespace
