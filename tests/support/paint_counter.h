#pragma once

// Counts the paint events that reach a window or any widget inside it,
// from its creation on, by the widgets' object names.

#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QString>
#include <QWidget>

#include <functional>
#include <map>

namespace testsupport {

class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* window) : window_(window) { qApp->installEventFilter(this); }
    ~PaintCounter() override { qApp->removeEventFilter(this); }

    int total() const { return total_; }
    int of(const QString& objectName) const
    {
        const auto it = byName_.find(objectName);
        return it == byName_.end() ? 0 : it->second;
    }
    // Called for each counted paint event, before the widget paints.
    std::function<void(QWidget*)> onPaint;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            if (widget == window_ || window_->isAncestorOf(widget)) {
                ++total_;
                ++byName_[widget->objectName()];
                if (onPaint)
                    onPaint(widget);
            }
        }
        return false;
    }

private:
    QWidget* window_;
    int total_ = 0;
    std::map<QString, int> byName_;
};

} // namespace testsupport
