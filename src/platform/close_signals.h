#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace platform {

// SIGTERM and SIGINT, the system's close command on Linux, delivered on the
// GUI thread: the signal handler only writes a byte into a pipe whose read
// end the event loop watches.
class CloseSignals : public QObject {
    Q_OBJECT
public:
    explicit CloseSignals(std::function<void()> onClose, QObject* parent = nullptr);
    ~CloseSignals() override;

private:
    std::function<void()> onClose_;
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace platform
