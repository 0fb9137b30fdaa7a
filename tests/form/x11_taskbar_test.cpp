#include "agent/form/form_placement.h"
#include "agent/form/no_task.h"
#include "platform/gui/taskbar_entry.h"

#include "form_test_support.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTest>

#if defined(AGENT_HAVE_XCB)
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <cstdlib>
#endif

namespace {

#if defined(AGENT_HAVE_XCB)
// Whether the X server has the window mapped (viewable or not): asked on
// Qt's own connection, so every request Qt made before is answered first.
bool MappedOnX11(QWidget& window)
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c)
        return false;
    xcb_get_window_attributes_reply_t* reply = xcb_get_window_attributes_reply(
        c, xcb_get_window_attributes(c, static_cast<xcb_window_t>(window.winId())), nullptr);
    const bool mapped = reply && reply->map_state != XCB_MAP_STATE_UNMAPPED;
    std::free(reply);
    return mapped;
}
#endif

// Runs on a real X server only (form.x11 starts one with xvfb-run). No
// window manager runs there, so the window's own _NET_WM_STATE is what a
// task bar would read when the window is mapped.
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
    formtest::ShowAsHiddenJob(form, app);
    QTest::qWait(50);
    EXPECT_TRUE(form.isMinimized());
    EXPECT_TRUE(platform::TaskbarEntryHiddenOnX11(&form));
    form.FormPlacement1->setActive(false);
}

#if defined(AGENT_HAVE_XCB)
TEST_F(X11Taskbar, HiddenJobWindowStaysUnmappedWhileItsEntryIsToggled)
{
    formtest::RecordingForm form(app);
    formtest::ShowAsHiddenJob(form, app);
    QCoreApplication::processEvents();
    form.hideForJob(); // the job load
    QCoreApplication::processEvents();
    ASSERT_FALSE(MappedOnX11(form));
    // "Toggle visibility": the entry's state flips, the window stays away.
    for (const bool hidden : {false, true, false}) {
        form.NoTask1->setHideForm(!form.NoTask1->hideForm());
        QCoreApplication::processEvents();
        EXPECT_EQ(form.NoTask1->hideForm(), hidden);
        EXPECT_EQ(platform::TaskbarEntryHiddenOnX11(&form), hidden);
        EXPECT_FALSE(MappedOnX11(form)) << "after a toggle to " << hidden;
        EXPECT_FALSE(form.isVisible());
    }
}
#endif

} // namespace
