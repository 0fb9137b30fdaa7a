#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace platform {

// The user's local date and time as text: strftime "%x", then, unless the
// time is exactly midnight, a blank and "%X", in the locale of LC_TIME.
std::string DateTimeText();
std::string DateTimeText(std::time_t when);

// A timed log line: the date-time text, " [TRANSFER]: " and the detail.
std::string TimedLine(std::string_view detail);

} // namespace platform
