#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>

namespace platform {

// The application object: the one place that knows about the process-wide
// message pump, the application title, the "terminating" state and the hook
// for exceptions that escape an event handler.
//
// All agent logic runs on the GUI thread. Long operations wait by calling
// waitForEvents() in a loop until their own condition holds; handlers
// (buttons, timers, socket events) then run nested inside them.
class Application {
public:
    using ExceptionHook = std::function<void(const std::exception&)>;

    Application();
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // The application title (the task-bar text of the agent).
    void setTitle(const std::string& title);
    const std::string& title() const { return title_; }

    // Processes every pending event once and returns.
    void processMessages();
    // Blocks in the event loop until at least one event has been handled
    // (or maxWaitMs has passed, when it is not negative), then returns.
    // Never spins: the thread sleeps in the dispatcher.
    void waitForEvents(int maxWaitMs = -1);

    // Set once the main window's close begins; every wait ends when it is set.
    bool terminating() const { return terminating_; }
    void setTerminating() { terminating_ = true; }

    // Minimises the application (the window installs the action).
    void minimize();
    void setMinimizeAction(std::function<void()> action) { minimizeAction_ = std::move(action); }

    // The handler for exceptions that no code caught.
    void setExceptionHook(ExceptionHook hook) { exceptionHook_ = std::move(hook); }
    void handleException(const std::exception& e);

    // Runs f at an event-handler boundary: an exception that leaves f goes to
    // the exception hook and the message loop goes on.
    void guarded(const std::function<void()>& f) noexcept;

    // For a handler that must let its error leave "through the message loop
    // that dispatched it": inside processMessages()/waitForEvents() the error
    // is kept and rethrown from that call once it returns; dispatched by the
    // main loop, it goes to the exception hook.
    void raiseThroughPump(std::exception_ptr error);

    // Milliseconds of a monotonic clock (the system tick count).
    static std::int64_t tickCount();

private:
    void rethrowPending();

    std::string title_;
    bool terminating_ = false;
    int pumpDepth_ = 0;
    std::exception_ptr pending_;
    ExceptionHook exceptionHook_;
    std::function<void()> minimizeAction_;
};

// --- process set-up, before the Qt application object exists ------------

// The platform list for Qt when the user has chosen none (qtPlatform unset
// or empty), so that the agent runs unattended whatever the session offers:
// without a display the offscreen platform; with one that cannot be
// reached (a stale DISPLAY, a Wayland session without the Wayland plugin)
// the offscreen platform after it. Empty: leave Qt's choice as it is.
// Variables that are set but empty count as unset.
std::string QtPlatformFallback(const char* qtPlatform, const char* display, const char* waylandDisplay);

// Sets QT_QPA_PLATFORM from the environment by the rule above.
void ChooseQtPlatform();

// Keeps Qt's own messages (warnings such as "QStandardPaths:
// XDG_RUNTIME_DIR not set") off standard error, which carries only the
// agent's own texts. A fatal message, after which Qt ends the process,
// still reaches it; so does everything when QT_LOGGING_RULES asks Qt for
// its diagnostics.
void KeepQtMessagesOffStandardError();

// Waits until the given number of whole seconds has passed since the call,
// processing events all the while; returns at once for seconds <= 0 and as
// soon as the application is terminating.
void WaitSeconds(Application& app, int seconds);

} // namespace platform
