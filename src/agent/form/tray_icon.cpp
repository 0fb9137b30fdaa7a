#include "agent/form/tray_icon.h"

#include <QMenu>
#include <QSystemTrayIcon>

namespace agent {

TrayIcon::TrayIcon(const QIcon& still, const QStringList& frameFiles, QObject* parent)
    : QObject(parent), still_(still), frameFiles_(frameFiles)
{
    timer_.setInterval(kAnimationIntervalMs);
    connect(&timer_, &QTimer::timeout, this, &TrayIcon::advance);
    // Shown whether or not a notification area exists yet: Qt puts the icon
    // into one that starts later.
    icon_ = new QSystemTrayIcon(still_, this);
    connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick)
            emit doubleClicked();
    });
    icon_->show();
}

TrayIcon::~TrayIcon()
{
    icon_->hide();
}

bool TrayIcon::visible() const
{
    return icon_->isVisible();
}

void TrayIcon::setHint(const QString& hint)
{
    hint_ = hint;
    icon_->setToolTip(hint_.left(kMaxHintLength));
}

void TrayIcon::setPopupMenu(QMenu* menu)
{
    // The notification area opens the context menu itself, at the mouse
    // position, on its context request.
    icon_->setContextMenu(menu);
}

void TrayIcon::setAnimated(bool animated)
{
    if (animated == animated_)
        return;
    animated_ = animated;
    if (animated && frames_.isEmpty()) {
        for (const QString& file : std::as_const(frameFiles_))
            frames_ << QIcon(file);
    }
    if (animated && !frames_.isEmpty()) {
        show(0);
        timer_.start();
    } else {
        timer_.stop();
        show(-1);
    }
}

void TrayIcon::show(int frame)
{
    shown_ = frame;
    icon_->setIcon(frame < 0 ? still_ : frames_[frame]);
}

void TrayIcon::advance()
{
    show((shown_ + 1) % static_cast<int>(frames_.size()));
}

} // namespace agent
