#pragma once

// RxTrayIcon1: the agent's icon in the notification area, with its hint,
// its pop-up menu and an animation over a list of icons.

#include <QIcon>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

class QMenu;
class QSystemTrayIcon;

namespace agent {

// TrayIcon: the class of RxTrayIcon1 (the design's tray icon component).
class TrayIcon : public QObject {
    Q_OBJECT
    // The hint is the icon's tool tip; the language table sets it by name.
    Q_PROPERTY(QString toolTip READ hint WRITE setHint)
public:
    static constexpr int kAnimationIntervalMs = 150;
    static constexpr int kMaxHintLength = 63; // characters the tip shows

    // The icon is shown from creation on: at once when the desktop has a
    // notification area, or as soon as one starts; without one everything
    // else works the same. The animation's icons are read from their files
    // when it first runs (a job without transfers never needs them).
    TrayIcon(const QIcon& still, const QStringList& frameFiles, QObject* parent = nullptr);
    ~TrayIcon() override;

    bool visible() const;

    const QString& hint() const { return hint_; }
    void setHint(const QString& hint);

    // The menu opened by the context request (the right button's release).
    void setPopupMenu(QMenu* menu);

    // Animated, the icons of the list take turns every 150 ms; switched
    // off, the still icon shows again.
    void setAnimated(bool animated);
    bool animated() const { return animated_; }
    // Index into the animation list of the icon shown, -1 for the still one.
    int shownFrame() const { return shown_; }

signals:
    void doubleClicked();

private:
    void show(int frame);
    void advance();

    QIcon still_;
    QStringList frameFiles_;
    QList<QIcon> frames_; // read from frameFiles_ by the first animation
    QSystemTrayIcon* icon_ = nullptr;
    QTimer timer_;
    QString hint_;
    bool animated_ = false;
    int shown_ = -1;
};

} // namespace agent
