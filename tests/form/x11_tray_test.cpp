#if defined(AGENT_HAVE_XCB)

#include "agent/form/tray_icon.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>
#include <QTest>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace {

// A notification area of the X11 system-tray protocol, reduced to what an
// icon needs to ask it for a place: the manager selection of screen 0, the
// MANAGER announcement on the root window, and the dock requests it gets.
class FakeTrayManager {
public:
    FakeTrayManager()
    {
        c_ = xcb_connect(nullptr, &screenNumber_);
        if (xcb_connection_has_error(c_))
            return;
        const xcb_setup_t* setup = xcb_get_setup(c_);
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
        for (int i = 0; i < screenNumber_; ++i)
            xcb_screen_next(&it);
        root_ = it.data->root;
        window_ = xcb_generate_id(c_);
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, root_, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, it.data->root_visual, 0, nullptr);
        opcode_ = atom("_NET_SYSTEM_TRAY_OPCODE");
        xcb_flush(c_);
    }
    ~FakeTrayManager() { xcb_disconnect(c_); }

    bool connected() const { return !xcb_connection_has_error(c_); }

    // Takes the manager selection and tells every client on the root window.
    void start()
    {
        const std::string selectionName = "_NET_SYSTEM_TRAY_S" + std::to_string(screenNumber_);
        const xcb_atom_t selection = atom(selectionName.c_str());
        xcb_set_selection_owner(c_, window_, selection, XCB_CURRENT_TIME);
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = root_;
        event.type = atom("MANAGER");
        event.data.data32[0] = XCB_CURRENT_TIME;
        event.data.data32[1] = selection;
        event.data.data32[2] = window_;
        xcb_send_event(c_, 0, root_, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char*>(&event));
        xcb_flush(c_);
    }

    // Reads what has arrived; counts the dock requests (opcode 0).
    int dockRequests()
    {
        while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
            if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
                if (message->type == opcode_ && message->data.data32[1] == 0)
                    ++dockRequests_;
            }
            std::free(event);
        }
        return dockRequests_;
    }

private:
    xcb_atom_t atom(const char* name)
    {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t result = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
        return result;
    }

    xcb_connection_t* c_ = nullptr;
    int screenNumber_ = 0;
    xcb_window_t root_ = XCB_WINDOW_NONE;
    xcb_window_t window_ = XCB_WINDOW_NONE;
    xcb_atom_t opcode_ = XCB_ATOM_NONE;
    int dockRequests_ = 0;
};

// Runs on a real X server only (form.x11 starts one with xvfb-run).
TEST(X11Tray, IconCreatedBeforeAnyNotificationAreaGoesIntoTheOneThatStartsLater)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs the xcb platform";
    FakeTrayManager tray;
    ASSERT_TRUE(tray.connected());

    QPixmap still(32, 32);
    still.fill(Qt::blue);
    agent::TrayIcon icon{QIcon(still), {}};
    EXPECT_TRUE(icon.visible());
    QCoreApplication::processEvents();
    EXPECT_EQ(tray.dockRequests(), 0);

    tray.start();
    EXPECT_TRUE(QTest::qWaitFor([&] { return tray.dockRequests() > 0; }, 10000))
        << "the icon never asked the notification area for a place";
}

} // namespace

#endif
