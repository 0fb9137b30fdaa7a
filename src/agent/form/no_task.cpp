#include "agent/form/no_task.h"

#include "platform/gui/taskbar_entry.h"

#include <QEvent>
#include <QWidget>

namespace agent {

NoTask::NoTask(QWidget* window) : QObject(window), window_(window)
{
    setObjectName(QStringLiteral("NoTask1"));
    window_->installEventFilter(this);
}

void NoTask::setHideForm(bool hide)
{
    hideForm_ = hide;
    apply();
    // Restoring a minimised window maps it on X11: a window that is hidden
    // (a hidden job's) keeps its state and stays unmapped.
    if (!hide && window_->isMinimized() && window_->isVisible())
        window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
}

bool NoTask::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window_ && event->type() == QEvent::Show)
        apply();
    return false;
}

void NoTask::apply()
{
    platform::SetTaskbarEntryHidden(window_, hideForm_);
}

} // namespace agent
