#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

namespace platform {

class Application;

// A window timer as the agent uses it: disabled at creation, armed by
// setEnabled(true), and its handler disables it first thing, so it fires at
// most once per arming. Arming an armed timer changes nothing: the first
// deadline stays. An exception that leaves the handler goes to the
// application's exception hook.
class OneShotTimer : public QObject {
    Q_OBJECT
public:
    OneShotTimer(Application& app, int intervalMs, std::function<void()> onTimer,
                 QObject* parent = nullptr);

    void setEnabled(bool enabled);
    bool enabled() const { return timer_.isActive(); }
    int interval() const { return timer_.interval(); }
    // Milliseconds until the armed timer fires; -1 when disabled.
    int remainingTime() const { return timer_.remainingTime(); }

private:
    Application& app_;
    QTimer timer_;
    std::function<void()> onTimer_;
};

} // namespace platform
