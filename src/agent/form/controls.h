#pragma once

// The window's painted controls: the bitmap-filled background panel, the
// percentage bar and the one-panel status bar.

#include <QPixmap>
#include <QString>
#include <QTimer>
#include <QWidget>

namespace agent {

// LMDFill1: a panel that tiles a bitmap over its area inside a single
// lowered bevel.
class LMDFill : public QWidget {
    Q_OBJECT
public:
    explicit LMDFill(QWidget* parent = nullptr);

    void setBitmap(const QPixmap& bitmap);
    const QPixmap& bitmap() const { return bitmap_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap bitmap_;
};

// The whole percent that position stands for within minimum..maximum,
// rounded down and kept within 0..100; 0 for an empty range.
int PercentOf(int position, int minimum, int maximum);

// prBar: a blue bar on white inside a raised frame, with the position shown
// as a percentage text in the middle.
class PercentBar : public QWidget {
    Q_OBJECT
public:
    explicit PercentBar(QWidget* parent = nullptr);

    void setRange(int minimum, int maximum);
    int minimum() const { return minimum_; }
    int maximum() const { return maximum_; }

    // Positions outside the range are held at its ends.
    void setPosition(int position);
    int position() const { return position_; }

    int percent() const { return PercentOf(position_, minimum_, maximum_); }
    // The text shown on the bar, e.g. "42%".
    QString text() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int minimum_ = 0;
    int maximum_ = 100;
    int position_ = 0;
};

// sBar: a status bar with one simple panel holding a line of text.
class SimpleStatusBar : public QWidget {
    Q_OBJECT
public:
    explicit SimpleStatusBar(QWidget* parent = nullptr);

    void setSimpleText(const QString& text);
    const QString& simpleText() const { return text_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    QTimer repaint_;
};

} // namespace agent
