#pragma once

// The stand-in for a hidden notification window: a QObject on the GUI thread
// with an opaque, pointer-sized handle that other threads (and other
// libraries) use to post it messages, and a process-wide table of message
// numbers registered by name. Both are reachable from a RAS back-end through
// the functions AgentRegisterWindowMessage and AgentPostMessage that the
// process exports (see ras_abi.h).

#include <QEvent>
#include <QObject>

#include <cstdint>
#include <functional>
#include <string>

namespace dialup {

// RegisterWindowMessage: the number registered for a message name; every
// call with the same name answers the same number (a custom QEvent type).
std::uint32_t RegisterWindowMessage(const std::string& name);

// Posts a message to the window with that handle; safe from any thread.
// Returns false when no such window exists or the number was never
// registered.
bool PostWindowMessage(void* window, std::uint32_t message, std::uintptr_t wParam,
                       std::intptr_t lParam);

class WindowMessageEvent : public QEvent {
public:
    WindowMessageEvent(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam)
        : QEvent(static_cast<QEvent::Type>(message)), wParam(wParam), lParam(lParam) {}
    const std::uintptr_t wParam;
    const std::intptr_t lParam;
};

// NotifyWindow: the hidden window that receives a back-end's dial notifications.
class NotifyWindow : public QObject {
public:
    // Answers true when it handled the message; other messages take the
    // default path.
    using Handler = std::function<bool(std::uint32_t message, std::uintptr_t wParam,
                                       std::intptr_t lParam)>;

    explicit NotifyWindow(Handler handler);
    ~NotifyWindow() override;

    // The handle to give to whoever posts to this window.
    void* handle() const { return handle_; }

protected:
    bool event(QEvent* e) override;

private:
    Handler handler_;
    void* handle_;
};

} // namespace dialup
