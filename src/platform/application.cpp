/*
 * Runs the Qt event loop on behalf of code that has to wait, and carries exceptions across it.
 * Both pump functions count their nesting in pumpDepth_; raiseThroughPump reads that count to
 * choose between parking an error in pending_ and handing it to the hook, and the pump rethrows a
 * parked error once Qt has returned. WaitSeconds builds a timed wait on top of this. The remaining
 * functions set up Qt's platform choice and message output through the environment and a message
 * handler.
 */
#include "platform/application.h"

#include "platform/vector_state.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <QtGlobal>

#include <chrono>
#include <cstdlib>

namespace platform {

Application::Application() = default;
Application::~Application() = default;

void Application::setTitle(const std::string& title)
{
    title_ = title;
    // Qt is told only when its application object exists; a title set earlier stays in title_
    // alone.
    if (QCoreApplication::instance())
        QCoreApplication::setApplicationName(QString::fromLocal8Bit(title.c_str()));
}

void Application::processMessages()
{
    // While the count is above zero, raiseThroughPump parks errors instead of reporting them, so
    // no exception has to unwind through Qt's dispatcher.
    ++pumpDepth_;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    --pumpDepth_;
    ClearUpperVectorState();
    rethrowPending();
}

void Application::waitForEvents(int maxWaitMs)
{
    ++pumpDepth_;
    if (maxWaitMs >= 0) {
        // A single-shot wake-up bounds the wait; it is dropped again when
        // something else woke the loop first.
        QTimer wake;
        wake.setSingleShot(true);
        wake.start(maxWaitMs);
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    } else {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    --pumpDepth_;
    ClearUpperVectorState();
    rethrowPending();
}

void Application::minimize()
{
    if (minimizeAction_)
        minimizeAction_();
}

void Application::handleException(const std::exception& e)
{
    if (exceptionHook_)
        exceptionHook_(e);
}

void Application::guarded(const std::function<void()>& f) noexcept
{
    try {
        f();
    } catch (const std::exception& e) {
        try {
            handleException(e);
        } catch (...) {
            // An error of the hook itself has nowhere left to go.
        }
    } catch (...) {
    }
}

void Application::raiseThroughPump(std::exception_ptr error)
{
    if (pumpDepth_ > 0) {
        // The first error wins: a second one raised before the pump rethrows is dropped.
        if (!pending_)
            pending_ = std::move(error);
        return;
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        handleException(e);
    } catch (...) {
    }
}

void Application::rethrowPending()
{
    if (pending_) {
        // pending_ is emptied before the throw, otherwise the next pump call would raise the same
        // error again.
        auto e = std::exchange(pending_, nullptr);
        std::rethrow_exception(e);
    }
}

std::int64_t Application::tickCount()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void WaitSeconds(Application& app, int seconds)
{
    if (seconds <= 0)
        return;
    // Elapsed time from one exact starting point, rounded down: two
    // millisecond counts would round both ends and could end a wait up to a
    // millisecond early.
    using namespace std::chrono;
    const auto start = steady_clock::now();
    while (!app.terminating()) {
        const std::int64_t elapsed = duration_cast<milliseconds>(steady_clock::now() - start).count();
        if (elapsed / 1000 >= seconds)
            break;
        // Sleep in the event loop until something happens or the next whole
        // second is due.
        const std::int64_t dueIn = (elapsed / 1000 + 1) * 1000 - elapsed;
        // With 2300 ms elapsed, dueIn is 700. It stays between 1 and 1000, so the cast cannot lose
        // anything and the wait is never zero or endless.
        app.waitForEvents(static_cast<int>(dueIn));
    }
}

namespace {

bool isSet(const char* value)
{
    return value && *value;
}

QtMessageHandler qtHandler = nullptr;

void filterQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtFatalMsg && qtHandler)
        qtHandler(type, context, message);
}

} // namespace

std::string QtPlatformFallback(const char* qtPlatform, const char* display, const char* waylandDisplay)
{
    if (isSet(qtPlatform))
        return {};
    // Wayland is tested first because a session may set both variables; xcb then remains as the
    // second choice.
    if (isSet(waylandDisplay))
        return "wayland;xcb;offscreen";
    if (isSet(display))
        return "xcb;offscreen";
    return "offscreen";
}

void ChooseQtPlatform()
{
    const std::string platforms =
        QtPlatformFallback(std::getenv("QT_QPA_PLATFORM"), std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"));
    if (!platforms.empty())
        ::setenv("QT_QPA_PLATFORM", platforms.c_str(), 1);
}

void KeepQtMessagesOffStandardError()
{
    if (isSet(std::getenv("QT_LOGGING_RULES")))
        return;
    // The handler that was active before is kept, since filterQtMessage passes fatal messages on
    // to it.
    qtHandler = qInstallMessageHandler(filterQtMessage);
}

} // namespace platform
