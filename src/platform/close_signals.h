#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace platform {

// SIGTERM and SIGINT, the system's close command on Linux, delivered on the
// GUI thread: the signal handler only writes a byte into a pipe whose read
// end the event loop watches.
//
// Install() puts the handlers in place; main() calls it first of all, before
// any Qt object exists, so that no signal finds the default action (which
// would end the process at once, leaving the job file behind). A signal
// that comes before anyone watches waits in the pipe. The handlers stay for
// the life of the process.
class CloseSignals : public QObject {
    Q_OBJECT
public:
    static void Install();

    // Watches the pipe (installing the handlers if that has not happened);
    // needs the application object. Each signal first closes an open modal
    // window (a message box waiting for an answer), then runs the close
    // action; before there is one, it is remembered.
    explicit CloseSignals(QObject* parent = nullptr);
    ~CloseSignals() override;

    // The close action. When a signal came before it was set, it runs as
    // soon as the event loop runs.
    void setOnClose(std::function<void()> onClose);

    // Whether a close signal has been seen.
    bool received() const { return received_; }

private:
    void onSignal();

    std::function<void()> onClose_;
    QSocketNotifier* notifier_ = nullptr;
    bool received_ = false;
    bool pending_ = false;
};

} // namespace platform
