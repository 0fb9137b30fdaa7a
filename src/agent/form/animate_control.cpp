#include "agent/form/animate_control.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>

#include <algorithm>

namespace agent {

AnimateControl::AnimateControl(QWidget* parent) : QWidget(parent)
{
    connect(&timer_, &QTimer::timeout, this, &AnimateControl::nextFrame);
}

void AnimateControl::setFileName(const QString& fileName)
{
    setActive(false);
    fileName_ = fileName;
    open();
}

bool AnimateControl::open()
{
    clip_.reset();
    openedPath_.clear();
    image_ = QImage();
    frame_ = 0;
    if (fileName_.isEmpty())
        return false;

    // A relative name is looked for in the current folder, beside the
    // executable, and where an installation keeps its data:
    // <prefix>/share/transfer-agent/ for <prefix>/bin/transfer-agent.
    QStringList candidates{fileName_};
    if (QFileInfo(fileName_).isRelative()) {
        const QDir executableDir(QCoreApplication::applicationDirPath());
        candidates << executableDir.filePath(fileName_)
                   << QDir::cleanPath(executableDir.filePath(QStringLiteral("../share/transfer-agent/") + fileName_));
    }
    for (const QString& path : candidates) {
        try {
            clip_ = platform::LoadAviFile(QFile::encodeName(path).toStdString());
            openedPath_ = path;
            break;
        } catch (const platform::AviError&) {
            // Missing or unplayable here: try the next place.
        }
    }
    if (!clip_) {
        update();
        return false;
    }
    const auto interval = std::clamp<std::int64_t>(clip_->frameMicroseconds / 1000, 10, 10000);
    timer_.setInterval(static_cast<int>(interval));
    showFrame(0);
    return true;
}

void AnimateControl::setActive(bool active)
{
    if (active == active_)
        return;
    active_ = active;
    if (active) {
        if (!clip_)
            open();
        if (clip_) {
            showFrame(0);
            timer_.start();
        }
    } else {
        timer_.stop();
        if (clip_)
            showFrame(0);
    }
}

void AnimateControl::showFrame(int index)
{
    // Starting and stopping show the first frame: when it is already there
    // (a transfer shorter than one frame of the clip), nothing changes.
    if (index == frame_ && !image_.isNull())
        return;
    frame_ = index;
    const auto& pixels = clip_->frames[static_cast<std::size_t>(index)];
    // The clip outlives the image, but a deep copy keeps that independent.
    image_ = QImage(reinterpret_cast<const uchar*>(pixels.data()), clip_->width, clip_->height,
                    clip_->width * 4, QImage::Format_RGB32)
                 .copy();
    update();
}

void AnimateControl::nextFrame()
{
    if (clip_)
        showFrame((frame_ + 1) % clip_->frameCount());
}

void AnimateControl::paintEvent(QPaintEvent*)
{
    if (image_.isNull())
        return;
    QPainter p(this);
    // A clip of another size than the control is centred on it.
    const QPoint at((width() - image_.width()) / 2, (height() - image_.height()) / 2);
    p.drawImage(at, image_);
}

} // namespace agent
