/*
 * Paints a bevelled fill, a percentage bar and a one-line status panel. Setters store new state
 * and request a repaint; the paint handlers then draw from that state. The bar clamps its position
 * when storing it, so painting can rely on it lying within the range. The status panel delays both
 * its repaint and the decoding of its text, so a burst of changes costs little.
 */
#include "agent/form/controls.h"

#include <QPainter>

#include <algorithm>
#include <cstdint>

namespace agent {

namespace {

// A one-pixel bevel: raised is light on the top and left edges and dark on
// the bottom and right, lowered the other way round.
void DrawBevel(QPainter& p, const QRect& r, bool raised)
{
    const QColor light(255, 255, 255);
    const QColor dark(128, 128, 128);
    p.setPen(raised ? light : dark);
    p.drawLine(r.topLeft(), r.topRight());
    p.drawLine(r.topLeft(), r.bottomLeft());
    // Drawn second, these two lines take over the bottom-left and top-right corner pixels.
    p.setPen(raised ? dark : light);
    p.drawLine(r.bottomLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomRight());
}

} // namespace

// Each control below fills its whole rectangle when it paints, so what lies
// beneath it need not be painted first.
LMDFill::LMDFill(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void LMDFill::setBitmap(const QPixmap& bitmap)
{
    bitmap_ = bitmap;
    update();
}

void LMDFill::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // Leaves the outermost pixel on each side to the bevel.
    const QRect inner = rect().adjusted(1, 1, -1, -1);
    if (bitmap_.isNull())
        p.fillRect(inner, palette().window());
    else
        p.drawTiledPixmap(inner, bitmap_);
    DrawBevel(p, rect(), false);
}

// Rounds down, so 100 appears only when position reaches maximum: 199 in 0 to 200 gives 19900 /
// 200 = 99. An empty or reversed range gives 0.
int PercentOf(int position, int minimum, int maximum)
{
    if (maximum <= minimum)
        return 0;
    // Widened before subtracting, because the distance between two ints may not fit in an int.
    const std::int64_t span = static_cast<std::int64_t>(maximum) - minimum;
    const std::int64_t done = std::clamp<std::int64_t>(static_cast<std::int64_t>(position) - minimum, 0, span);
    return static_cast<int>(done * 100 / span);
}

PercentBar::PercentBar(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void PercentBar::setRange(int minimum, int maximum)
{
    minimum_ = minimum;
    // A maximum below minimum collapses the range to one point, since std::clamp needs its bounds
    // in order.
    maximum_ = std::max(minimum, maximum);
    position_ = std::clamp(position_, minimum_, maximum_);
    update();
}

void PercentBar::setPosition(int position)
{
    const int clamped = std::clamp(position, minimum_, maximum_);
    if (clamped == position_)
        return;
    position_ = clamped;
    update();
}

QString PercentBar::text() const
{
    return QString::number(percent()) + QLatin1Char('%');
}

void PercentBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QRect inner = rect().adjusted(1, 1, -1, -1);
    const QColor paper(255, 255, 255);
    const QColor bar(0, 0, 255);

    const std::int64_t span = static_cast<std::int64_t>(maximum_) - minimum_;
    // Position 25 in 0 to 100 over 198 pixels fills 25 * 198 / 100 = 49.
    const int filled = span > 0
        ? static_cast<int>((static_cast<std::int64_t>(position_) - minimum_) * inner.width() / span)
        : 0;
    const QRect done(inner.left(), inner.top(), filled, inner.height());
    const QRect rest(inner.left() + filled, inner.top(), inner.width() - filled, inner.height());
    p.fillRect(rest, paper);
    p.fillRect(done, bar);

    // The text is dark on the white part and white on the blue part.
    const QString label = text();
    p.setFont(font());
    // The label is drawn twice at the same place, each pass clipped to one part, so a letter
    // crossing the boundary changes colour partway.
    p.setClipRect(rest);
    p.setPen(QColor(0, 0, 128));
    p.drawText(inner, Qt::AlignCenter, label);
    p.setClipRect(done);
    p.setPen(paper);
    p.drawText(inner, Qt::AlignCenter, label);
    // The bevel lies outside both clip rectangles, so clipping must end first.
    p.setClipping(false);

    DrawBevel(p, rect(), true);
}

SimpleStatusBar::SimpleStatusBar(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The first change starts the timer and later ones within 50 ms share its single update.
    repaint_.setSingleShot(true);
    repaint_.setInterval(50);
    connect(&repaint_, &QTimer::timeout, this, [this] { update(); });
}

void SimpleStatusBar::setSimpleText(const QString& text)
{
    if (text == simpleText())
        return;
    text_ = text;
    // Otherwise setting the earlier bytes again would look unchanged and leave this text showing.
    fromLocal8Bit_ = false;
    convert_ = false;
    changed();
}

void SimpleStatusBar::setLocal8BitText(std::string_view text)
{
    if (fromLocal8Bit_ && text == local8Bit_)
        return;
    local8Bit_.assign(text);
    fromLocal8Bit_ = true;
    convert_ = true;
    changed();
}

// Decodes pending bytes on first use and keeps the result, so texts replaced before anyone reads
// them are never converted.
const QString& SimpleStatusBar::simpleText() const
{
    if (convert_) {
        text_ = QString::fromLocal8Bit(local8Bit_.data(), static_cast<qsizetype>(local8Bit_.size()));
        convert_ = false;
    }
    return text_;
}

void SimpleStatusBar::changed()
{
    // A hidden bar is painted whole when it is shown again.
    if (isVisible() && !repaint_.isActive())
        repaint_.start();
}

void SimpleStatusBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    // The simple panel: a lowered frame two pixels in from the top.
    const QRect panel = rect().adjusted(0, 2, -1, -1);
    DrawBevel(p, panel, false);
    const QRect textArea = panel.adjusted(3, 1, -3, -1);
    p.setPen(palette().windowText().color());
    p.drawText(textArea, Qt::AlignLeft | Qt::AlignVCenter,
               fontMetrics().elidedText(simpleText(), Qt::ElideRight, textArea.width()));
}

} // namespace agent
