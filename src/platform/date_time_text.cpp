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
    return DateTimeText(std::time(nullptr));
}

std::string TimedLine(std::string_view detail)
{
    std::string line = DateTimeText();
    line += " [TRANSFER]: ";
    line += detail;
    return line;
}

} // namespace platform
