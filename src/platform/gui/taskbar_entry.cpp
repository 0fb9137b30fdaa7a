/*
 * Hides or shows a window's task-bar entry, through X11 window state where Qt has an X11
 * connection and through the Qt::Tool window type elsewhere. On X11 the names of the state and its
 * flag are first turned into atoms. A visible window's change is then sent as a request to the
 * window manager, while a hidden window's property is edited directly. The query function reads
 * that same property, so after a request it shows the change once the window manager has acted.
 */
#include "platform/gui/taskbar_entry.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include "platform/message_box.h"

#if defined(AGENT_HAVE_XCB)
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>
#endif

namespace platform {

#if defined(AGENT_HAVE_XCB)
namespace {

xcb_connection_t* X11Connection()
{
    // The X11 interface is null when Qt runs on another platform plugin, such as Wayland; callers
    // then do without X11.
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t Atom(xcb_connection_t* c, const char* name)
{
    // The 0 for only_if_exists makes the server create an unknown atom, so XCB_ATOM_NONE here
    // means that no reply came.
    const auto cookie = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
}

std::vector<xcb_atom_t> WmState(xcb_connection_t* c, xcb_window_t window, xcb_atom_t wmState)
{
    std::vector<xcb_atom_t> atoms;
    const auto cookie = xcb_get_property(c, 0, window, wmState, XCB_ATOM_ATOM, 0, 1024);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, nullptr);
    // A property that was never set comes back with another type, and a failed request with no
    // reply; both give an empty list.
    if (reply && reply->type == XCB_ATOM_ATOM && reply->format == 32) {
        const auto* data = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        // The length is in bytes and an atom takes four of them, so 12 bytes are three atoms.
        atoms.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return atoms;
}

xcb_window_t RootOf(xcb_connection_t* c, xcb_window_t window)
{
    xcb_query_tree_reply_t* reply = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
    const xcb_window_t root = reply ? reply->root : xcb_window_t{XCB_WINDOW_NONE};
    std::free(reply);
    return root;
}

void SetSkipTaskbar(xcb_connection_t* c, QWidget* window, bool hidden)
{
    const auto id = static_cast<xcb_window_t>(window->winId());
    const xcb_atom_t wmState = Atom(c, "_NET_WM_STATE");
    const xcb_atom_t skip = Atom(c, "_NET_WM_STATE_SKIP_TASKBAR");
    if (wmState == XCB_ATOM_NONE || skip == XCB_ATOM_NONE)
        return;

    const QWindow* handle = window->windowHandle();
    if (handle && handle->isVisible()) {
        // A mapped window's state belongs to the window manager: ask it.
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = id;
        event.type = wmState;
        event.data.data32[0] = hidden ? 1 : 0; // _NET_WM_STATE_ADD / _REMOVE
        event.data.data32[1] = skip;
        event.data.data32[2] = 0;
        event.data.data32[3] = 1; // from a normal application
        // The message goes to the root window, where the window manager listens; event.window
        // still names the window it is about.
        const xcb_window_t root = RootOf(c, id);
        if (root != XCB_WINDOW_NONE)
            xcb_send_event(c, 0, root,
                           XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                           reinterpret_cast<const char*>(&event));
    } else {
        // Not mapped: the window manager reads the property when it maps it.
        std::vector<xcb_atom_t> atoms = WmState(c, id, wmState);
        // The property is replaced as a whole below, so the other states are kept in the list.
        // Erasing first also keeps the atom from being listed twice when the window is already
        // hidden from the task bar.
        std::erase(atoms, skip);
        if (hidden)
            atoms.push_back(skip);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, wmState, XCB_ATOM_ATOM, 32,
                            static_cast<std::uint32_t>(atoms.size()), atoms.data());
    }
    // xcb buffers its requests; without the flush the change could wait until something else is
    // sent.
    xcb_flush(c);
}

} // namespace
#endif

void SetTaskbarEntryHidden(QWidget* window, bool hidden)
{
    // winId() would create a native window for a widget that has none, so such a widget is turned
    // away before it is called.
    if (!window || !window->testAttribute(Qt::WA_WState_Created) || IsHeadless())
        return;
#if defined(AGENT_HAVE_XCB)
    if (xcb_connection_t* c = X11Connection()) {
        SetSkipTaskbar(c, window, hidden);
        return;
    }
#endif
    // Elsewhere a tool window is the one without a task-bar entry. Changing
    // the window type hides the window, so show it again where it was.
    if (window->windowFlags().testFlag(Qt::Tool) == hidden)
        return;
    const bool wasVisible = window->isVisible();
    const QPoint at = window->pos();
    window->setWindowFlag(Qt::Tool, hidden);
    if (wasVisible) {
        window->move(at);
        window->show();
    }
}

bool TaskbarEntryHiddenOnX11(QWidget* window)
{
#if defined(AGENT_HAVE_XCB)
    if (window && window->testAttribute(Qt::WA_WState_Created)) {
        if (xcb_connection_t* c = X11Connection()) {
            const xcb_atom_t wmState = Atom(c, "_NET_WM_STATE");
            const xcb_atom_t skip = Atom(c, "_NET_WM_STATE_SKIP_TASKBAR");
            const auto atoms = WmState(c, static_cast<xcb_window_t>(window->winId()), wmState);
            return std::find(atoms.begin(), atoms.end(), skip) != atoms.end();
        }
    }
#else
    (void)window;
#endif
    return false;
}

} // namespace platform
