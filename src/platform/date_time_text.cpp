/*
 * Turns a time into local date and time text with strftime and puts that text in front of log
 * details.
 */
#include "platform/date_time_text.h"

namespace platform {

std::string DateTimeText(std::time_t when)
{
    std::tm local{};
    localtime_r(&when, &local);
    char buffer[256];
    std::size_t n = std::strftime(buffer, sizeof buffer, "%x", &local);
    std::string text(buffer, n);
    if (local.tm_hour != 0 || local.tm_min != 0 || local.tm_sec != 0) {
        n = std::strftime(buffer, sizeof buffer, "%X", &local);
        text += ' ';
        text.append(buffer, n);
    }
    return text;
}

std::string DateTimeText()
{
    // Many lines are written within one second: the text of the current
    // second is made once.
    thread_local std::time_t shownSecond = static_cast<std::time_t>(-1);
    thread_local std::string shown;
    const std::time_t now = std::time(nullptr);
    // The zone conversion and strftime run again only when the second has changed. Each thread
    // keeps its own pair of shownSecond and shown, so no lock is needed.
    if (now != shownSecond) {
        shown = DateTimeText(now);
        shownSecond = now;
    }
    return shown;
}

std::string TimedLine(std::string_view detail)
{
    std::string line = DateTimeText();
    line += " [TRANSFER]: ";
    line += detail;
    return line;
}

} // namespace platform
