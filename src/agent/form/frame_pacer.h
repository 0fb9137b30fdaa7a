#pragma once

// FramePacer: a top-level window paints at most once per frame of its
// screen, and not at all while it is minimised.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>

class QWidget;

namespace agent {

// The frame interval in milliseconds for a screen's refresh rate in Hz,
// rounded down; rates the screen does not know (0 or less) or outside 24 to
// 240 Hz count as 60 Hz.
int FrameIntervalMs(double refreshRateHz);

// Milliseconds from now until the next paint may happen, when the last one
// happened at lastPaintMs (negative: none yet) and paints are frameMs
// apart; 0 means now.
int MsUntilNextPaint(qint64 nowMs, qint64 lastPaintMs, int frameMs);

// Watches the update requests of a top-level widget, through which the
// widget toolkit paints everything that changed in the window and puts it
// on the screen: a request within a frame of the last paint is held back
// and sent again at the next frame, so that changes in between are painted
// together; a request while the window is minimised (a hidden job's window
// is minimised from its first show on) is held back until the window is
// restored. What changed is kept as it is, so nothing is lost, only painted
// later.
class FramePacer : public QObject {
public:
    // Milliseconds of a monotonic clock.
    using Clock = std::function<qint64()>;

    explicit FramePacer(QWidget* window);

    // Another clock than the elapsed time since the pacer's creation.
    void setClock(Clock clock) { clock_ = std::move(clock); }
    // Runs when a paint of the window goes ahead, before anything is
    // painted: changes made here are painted with it.
    void setBeforePaint(std::function<void()> beforePaint) { beforePaint_ = std::move(beforePaint); }
    int frameMs() const { return frameMs_; }
    // Update requests held back so far (they end in one paint at the next
    // frame or at the restore).
    int heldBack() const { return heldBack_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool admit();
    void sendUpdateRequest();

    QWidget* window_;
    QElapsedTimer elapsed_;
    Clock clock_;
    std::function<void()> beforePaint_;
    QTimer nextFrame_;
    qint64 lastPaintMs_ = -1;
    int frameMs_;
    bool pending_ = false;   // a request was held back and is still owed
    bool sending_ = false;   // the pacer's own request is on its way
    int heldBack_ = 0;
};

} // namespace agent
