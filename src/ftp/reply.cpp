/*
 * Reads the code of a reply line and decides from a reply's first and latest lines whether more
 * follow.
 */
#include "ftp/reply.h"

#include <cstdint>
#include <limits>

namespace ftp {

namespace {

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// "ddd" followed by the given separator.
bool HasCodeThen(std::string_view line, char separator)
{
    return line.size() >= 4 && IsDigit(line[0]) && IsDigit(line[1]) && IsDigit(line[2]) &&
           line[3] == separator;
}

} // namespace

int ReplyCode(std::string_view line)
{
    std::int64_t code = 0;
    // Ten digits fit in 64 bits, so the sum cannot overflow before it is capped: "9999999999"
    // gives the largest int, "220-Hi" gives 220.
    for (std::size_t i = 0; i < line.size() && i < 10 && IsDigit(line[i]); ++i)
        code = code * 10 + (line[i] - '0');
    return code > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                                  : static_cast<int>(code);
}

bool ReplyContinues(std::string_view first, std::string_view last)
{
    if (!last.empty() && last[0] == ' ')
        return true;
    if (last.size() >= 4 && last[3] == '-')
        return true;
    if (HasCodeThen(first, '-')) {
        // After "230-Welcome" an empty line or "free text" goes on, while "230 Done" or a bare
        // "226" ends the reply; the codes are not compared.
        const bool endsReply = HasCodeThen(last, ' ') ||
                               (last.size() == 3 && IsDigit(last[0]) && IsDigit(last[1]) &&
                                IsDigit(last[2]));
        return !endsReply;
    }
    return false;
}

} // namespace ftp
