#pragma once

class QWidget;

namespace platform {

// Hides or shows the task-bar entry of a top-level window. On X11 this is
// the window's _NET_WM_STATE_SKIP_TASKBAR state: set on the window while it
// is not mapped, asked of the window manager while it is. Other desktops
// get their nearest equivalent, a tool window, which has no entry. A window
// without a native window yet is left alone: call again once it is shown.
void SetTaskbarEntryHidden(QWidget* window, bool hidden);

// Whether the window's X11 _NET_WM_STATE property holds
// _NET_WM_STATE_SKIP_TASKBAR; always false away from X11.
bool TaskbarEntryHiddenOnX11(QWidget* window);

} // namespace platform
