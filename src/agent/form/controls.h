#pragma once

// The window's painted controls: the bitmap-filled background panel, the
// percentage bar and the one-panel status bar.

#include <QPixmap>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <string>
#include <string_view>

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

// sBar: a status bar with one simple panel holding a line of text. A new
// text is painted within 50 ms; texts that follow faster replace each
// other unpainted.
class SimpleStatusBar : public QWidget {
    Q_OBJECT
public:
    explicit SimpleStatusBar(QWidget* parent = nullptr);

    void setSimpleText(const QString& text);
    // The same from text in the system's 8-bit encoding, which is turned
    // into the shown text only when it is painted or asked for: a line
    // replaced before then costs no conversion.
    void setLocal8BitText(std::string_view text);
    const QString& simpleText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void changed();

    mutable QString text_;
    std::string local8Bit_;            // the 8-bit text last given
    bool fromLocal8Bit_ = false;       // local8Bit_ is the current text
    mutable bool convert_ = false;     // text_ still has to be made from it
    QTimer repaint_;
};

} // namespace agent
