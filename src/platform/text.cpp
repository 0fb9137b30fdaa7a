#include "platform/text.h"

#include <cstddef>

namespace platform {

namespace {

char Lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string_view TrimBlanks(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Case-blind wildcard match: "*" any run, "?" one character. With
// appendDot the name is matched as if it ended with ".".
bool Wildcard(std::string_view name, bool appendDot, std::string_view pattern)
{
    const std::size_t size = name.size() + (appendDot ? 1 : 0);
    auto at = [&](std::size_t i) { return i < name.size() ? name[i] : '.'; };
    std::size_t t = 0, p = 0;
    std::size_t starP = std::string_view::npos, starT = 0;
    while (t < size) {
        if (p < pattern.size() && (pattern[p] == '?' || Lower(pattern[p]) == Lower(at(t)))) {
            ++t;
            ++p;
        } else if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starT = t;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

bool MatchesMask(std::string_view name, std::string_view mask)
{
    if (mask == "*" || mask == "*.*")
        return true;
    if (mask.find('/') != std::string_view::npos)
        return false;
    return Wildcard(name, name.find('.') == std::string_view::npos, mask);
}

} // namespace

bool MatchesMaskList(std::string_view name, std::string_view maskList)
{
    if (TrimBlanks(maskList).empty())
        return true;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = maskList.find(';', start);
        const auto mask =
            TrimBlanks(maskList.substr(start, end == std::string_view::npos ? end : end - start));
        if (!mask.empty() && MatchesMask(name, mask))
            return true;
        if (end == std::string_view::npos)
            return false;
        start = end + 1;
    }
}

} // namespace platform
