#include "agent/form/form_placement.h"
#include "agent/form/no_task.h"
#include "platform/gui/taskbar_entry.h"

#include "form_test_support.h"

#include <QGuiApplication>
#include <QTest>

namespace {

// Runs on a real X server only (form.x11_skip_taskbar starts one with
// xvfb-run). No window manager runs there, so the window's own
// _NET_WM_STATE is what a task bar would read when the window is mapped.
class X11Taskbar : public formtest::FormFixture {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs the xcb platform";
        FormFixture::SetUp();
    }
};

TEST_F(X11Taskbar, StateFollowsHideFormBeforeTheWindowIsMapped)
{
    QWidget window;
    window.winId(); // the native window, not yet mapped
    agent::NoTask noTask(&window);
    EXPECT_FALSE(platform::TaskbarEntryHiddenOnX11(&window));
    noTask.setHideForm(true);
    EXPECT_TRUE(platform::TaskbarEntryHiddenOnX11(&window));
    noTask.setHideForm(false);
    EXPECT_FALSE(platform::TaskbarEntryHiddenOnX11(&window));
}

TEST_F(X11Taskbar, HiddenJobWindowIsMappedWithoutATaskbarEntry)
{
    formtest::RecordingForm form(app);
    // What the job's hiding does at the first show, before the window is
    // mapped: off the screen, minimised, no task-bar entry.
    form.onShow = [&] {
        form.move(-5000, form.y());
        app.minimize();
        form.NoTask1->setHideForm(true);
    };
    form.show();
    QTest::qWait(50);
    EXPECT_TRUE(form.isMinimized());
    EXPECT_TRUE(platform::TaskbarEntryHiddenOnX11(&form));
    form.FormPlacement1->setActive(false);
}

} // namespace
