#pragma once

#include <QObject>

class QWidget;

namespace agent {

// NoTask1: hides or shows the application's task-bar entry. Setting the
// value applies it at once, and again each time the window is shown;
// false also restores the application when it is minimised and shown
// (a hidden window stays unmapped: only its entry changes).
class NoTask : public QObject {
    Q_OBJECT
public:
    explicit NoTask(QWidget* window);

    bool hideForm() const { return hideForm_; }
    void setHideForm(bool hide);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void apply();

    QWidget* window_;
    bool hideForm_ = false;
};

} // namespace agent
