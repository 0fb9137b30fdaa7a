#pragma once

// Animate1: an animation control that plays an AVI clip in a loop.

#include "platform/avi_reader.h"

#include <QImage>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <optional>

namespace agent {

class AnimateControl : public QWidget {
    Q_OBJECT
public:
    explicit AnimateControl(QWidget* parent = nullptr);

    // Opens the clip by this name: as given (relative names from the current
    // folder), then, for a relative name, beside the executable and in
    // ../share/transfer-agent/ from the executable's folder. A clip that
    // cannot be opened or decoded leaves the control blank.
    void setFileName(const QString& fileName);
    const QString& fileName() const { return fileName_; }
    bool opened() const { return clip_.has_value(); }
    // Where the clip was opened from; empty when none is open.
    const QString& openedPath() const { return openedPath_; }
    int frameCount() const { return clip_ ? clip_->frameCount() : 0; }

    // Started, the clip plays from its first frame to its last, over and
    // over; stopped, the first frame shows. Starting a control without a
    // clip tries to open it again, and succeeds blank if it still cannot.
    void setActive(bool active);
    bool active() const { return active_; }
    int currentFrame() const { return frame_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool open();
    void showFrame(int index);
    void nextFrame();

    QString fileName_;
    QString openedPath_;
    std::optional<platform::AviClip> clip_;
    QImage image_;
    QTimer timer_;
    bool active_ = false;
    int frame_ = 0;
};

} // namespace agent
