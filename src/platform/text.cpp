#include "platform/text.h"

#include <QChar>

namespace platform {

namespace {

constexpr std::size_t kNone = std::string_view::npos;

// One character of a text: its code (a code point, or a byte) and how many
// bytes it takes.
struct Unit {
    char32_t code;
    std::size_t length;
};

char32_t ContinuationBits(char c)
{
    return static_cast<unsigned char>(c) & 0x3Fu;
}

// The character at a byte offset. With Unicode the text must be valid UTF-8.
template <bool Unicode>
Unit UnitAt(std::string_view text, std::size_t at)
{
    const auto lead = static_cast<unsigned char>(text[at]);
    if (!Unicode || lead < 0x80)
        return {lead, 1};
    if (lead < 0xE0)
        return {(char32_t(lead & 0x1Fu) << 6) | ContinuationBits(text[at + 1]), 2};
    if (lead < 0xF0)
        return {(char32_t(lead & 0x0Fu) << 12) | (ContinuationBits(text[at + 1]) << 6) |
                    ContinuationBits(text[at + 2]),
                3};
    return {(char32_t(lead & 0x07u) << 18) | (ContinuationBits(text[at + 1]) << 12) |
                (ContinuationBits(text[at + 2]) << 6) | ContinuationBits(text[at + 3]),
            4};
}

// Case folding: ASCII letters always, other letters only for code points.
template <bool Unicode>
char32_t Fold(char32_t code)
{
    if (code < 0x80)
        return code >= 'A' && code <= 'Z' ? code + ('a' - 'A') : code;
    return Unicode ? QChar::toCaseFolded(code) : code;
}

// The wildcard match proper. With appendDot the name is read as if it
// ended with ".". Greedy, with one point to go back to: the last star and
// the name position it last started from. A later star replaces it, since
// whatever the earlier one could still take, the later one can take too;
// so no pattern makes the match exponential.
template <bool Unicode>
bool Match(std::string_view name, bool appendDot, std::string_view mask)
{
    const std::size_t end = name.size() + (appendDot ? 1 : 0);
    const auto nameUnit = [&](std::size_t at) {
        return at < name.size() ? UnitAt<Unicode>(name, at) : Unit{U'.', 1};
    };
    std::size_t n = 0;
    std::size_t p = 0;
    std::size_t starAt = kNone;
    std::size_t resumeAt = 0;
    while (n < end) {
        if (p < mask.size()) {
            if (mask[p] == '*') {
                starAt = p++;
                resumeAt = n;
                continue;
            }
            const Unit m = UnitAt<Unicode>(mask, p);
            const Unit c = nameUnit(n);
            if (mask[p] == '?' || m.code == c.code || Fold<Unicode>(m.code) == Fold<Unicode>(c.code)) {
                p += m.length;
                n += c.length;
                continue;
            }
        }
        if (starAt == kNone)
            return false;
        // The star takes one more character of the name.
        p = starAt + 1;
        resumeAt += nameUnit(resumeAt).length;
        n = resumeAt;
    }
    while (p < mask.size() && mask[p] == '*')
        ++p;
    return p == mask.size();
}

bool Match(std::string_view name, bool nameIsUtf8, bool appendDot, std::string_view mask)
{
    if (nameIsUtf8 && IsValidUtf8(mask))
        return Match<true>(name, appendDot, mask);
    return Match<false>(name, appendDot, mask);
}

template <typename IsBlank>
std::string_view Trim(std::string_view text, IsBlank isBlank)
{
    while (!text.empty() && isBlank(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

} // namespace

bool IsValidUtf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // The range of the second byte excludes overlong forms, surrogates
        // and code points beyond U+10FFFF.
        std::size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : low;
            high = lead == 0xED ? 0x9F : high;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = lead == 0xF0 ? 0x90 : low;
            high = lead == 0xF4 ? 0x8F : high;
        } else {
            return false;
        }
        if (text.size() - i < length)
            return false;
        const auto second = static_cast<unsigned char>(text[i + 1]);
        if (second < low || second > high)
            return false;
        for (std::size_t k = 2; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        i += length;
    }
    return true;
}

bool MatchesMask(std::string_view name, std::string_view mask)
{
    return Match(name, IsValidUtf8(name), false, mask);
}

bool MatchesMaskList(std::string_view name, std::string_view maskList)
{
    if (TrimSpacesAndTabs(maskList).empty())
        return true;
    const bool nameIsUtf8 = IsValidUtf8(name);
    const bool appendDot = name.find('.') == std::string_view::npos;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = maskList.find(';', start);
        const auto mask = TrimSpacesAndTabs(maskList.substr(start, end == kNone ? kNone : end - start));
        if (mask == "*" || mask == "*.*")
            return true;
        if (!mask.empty() && mask.find('/') == kNone && Match(name, nameIsUtf8, appendDot, mask))
            return true;
        if (end == kNone)
            return false;
        start = end + 1;
    }
}

std::string_view TrimSpacesAndTabs(std::string_view text)
{
    return Trim(text, [](unsigned char c) { return c == ' ' || c == '\t'; });
}

std::string_view TrimBlanksAndControls(std::string_view text)
{
    return Trim(text, [](unsigned char c) { return c <= ' '; });
}

} // namespace platform
