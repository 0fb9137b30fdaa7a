/*
 * Carries a window's place from one run to the next through an INI file. save() writes the frame's
 * edges with the show state and the screen's pixel density; restore() reads the place back and
 * moves the window only when the density matches and some screen still shows that place. Both do
 * nothing while the placement is inactive, and both measure the frame by pos() and
 * frameGeometry(), so their coordinates agree.
 */
#include "agent/form/form_placement.h"

#include "platform/ini_file.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QStandardPaths>
#include <QWidget>

#include <array>
#include <cmath>

namespace agent {

namespace {

const char* const kSection = "Agent";

// ShowCmd values as the placement file stores them.
constexpr int kShowNormal = 1;
constexpr int kShowMinimized = 2;
constexpr int kShowMaximized = 3;

// Up to four comma-separated integers; a missing or unreadable one keeps
// the value it replaces.
std::array<int, 4> ParseFour(const std::string& text, std::array<int, 4> values)
{
    std::size_t start = 0;
    for (int& value : values) {
        // A start past the end means the last item was taken, and substr() would throw there. With
        // "10, 20" start goes from 0 to 3 and then to 7, one past the size of 6, so the last two
        // values stay.
        if (start > text.size())
            break;
        const std::size_t comma = text.find(',', start);
        std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const auto first = item.find_first_not_of(' ');
        const auto last = item.find_last_not_of(' ');
        item = first == std::string::npos ? std::string() : item.substr(first, last - first + 1);
        if (const auto parsed = platform::ParseProfileInteger(item))
            value = *parsed;
        start = comma == std::string::npos ? text.size() + 1 : comma + 1;
    }
    return values;
}

std::string JoinFour(int a, int b, int c, int d)
{
    return std::to_string(a) + ',' + std::to_string(b) + ',' + std::to_string(c) + ',' + std::to_string(d);
}

} // namespace

FormPlacement::FormPlacement(QWidget* window) : window_(window)
{
}

std::string FormPlacement::iniPath() const
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return QFile::encodeName(QDir(dir).filePath(QStringLiteral("DORozod.ini"))).toStdString();
}

int FormPlacement::pixelsPerInch() const
{
    const QScreen* screen = window_->screen() ? window_->screen() : QGuiApplication::primaryScreen();
    return screen ? static_cast<int>(std::lround(screen->logicalDotsPerInch())) : 96;
}

void FormPlacement::restore()
{
    if (!active_)
        return;
    const platform::IniFile ini(iniPath());
    if (!ini.ValueExists(kSection, "NormPos") && !ini.ValueExists(kSection, "MinMaxPos"))
        return;
    const int ppi = pixelsPerInch();
    // A place saved at another density is ignored; a file without the key passes, as the current
    // density is the default.
    if (ini.ReadInteger(kSection, "PixelsPerInch", ppi) != ppi)
        return;

    // pos() and move() both speak of the window with its frame.
    const QRect frame(window_->pos(), window_->frameGeometry().size());
    const auto norm = ParseFour(ini.ReadString(kSection, "NormPos", ""),
                                {frame.left(), frame.top(), frame.right() + 1, frame.bottom() + 1});
    // Position only: the window keeps its own size. A place that no screen
    // shows any more (a screen removed since) is not taken.
    const QRect target(QPoint(norm[0], norm[1]), frame.size());
    for (const QScreen* screen : QGuiApplication::screens()) {
        // Any overlap is enough, so a window saved partly off the screen still returns there.
        if (screen->availableGeometry().intersects(target)) {
            window_->move(target.topLeft());
            return;
        }
    }
}

void FormPlacement::save(bool visibleFlag)
{
    // Before the native window exists nothing is written and saved_ stays false.
    if (!active_ || !window_->windowHandle())
        return;
    // Set ahead of the writes: if one throws, the form's destructor finds saved() true and does
    // not try again.
    saved_ = true;

    const QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    QDir().mkpath(dir);

    const QRect frame(window_->pos(), window_->frameGeometry().size());
    int showCmd = kShowNormal;
    // Minimised is tested first because a window can carry both states at once.
    if (window_->isMinimized())
        showCmd = kShowMinimized;
    else if (window_->isMaximized())
        showCmd = kShowMaximized;

    const platform::IniFile ini(iniPath());
    ini.WriteInteger(kSection, "Flags", 0);
    ini.WriteInteger(kSection, "ShowCmd", showCmd);
    ini.WriteInteger(kSection, "PixelsPerInch", pixelsPerInch());
    // The window has no minimised or maximised place of its own.
    ini.WriteString(kSection, "MinMaxPos", JoinFour(-1, -1, -1, -1));
    // QRect::right() is left + width - 1, so adding 1 gives the edge just past the frame: left 208
    // and width 336 store 544.
    ini.WriteString(kSection, "NormPos", JoinFour(frame.left(), frame.top(), frame.right() + 1, frame.bottom() + 1));
    ini.WriteInteger(kSection, "Visible", visibleFlag ? 1 : 0);
}

} // namespace agent
