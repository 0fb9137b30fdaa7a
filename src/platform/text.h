#pragma once

// Text helpers shared by every layer: the one file-mask matcher (remote
// listings and local expansion) and the trims. Pure functions; no I/O.

#include <string_view>

namespace platform {

// One mask against a name: "*" matches any run of characters (also none),
// "?" exactly one character, every other character itself, without regard
// to case. When name and mask are both valid UTF-8, a character is a code
// point and letters are compared by their Unicode case folding ("þ*" finds
// "Þór.txt", "?" takes "é" whole); otherwise both are taken byte by byte and
// only ASCII letters fold. The time is bounded by the product of the two
// lengths, whatever the number of stars; nothing is allocated.
bool MatchesMask(std::string_view name, std::string_view mask);

// The masks of a listing: maskList holds masks separated by ";" (blanks and
// tabs around each are ignored, empty ones skipped); the name matches when
// any of them does. An empty list, "*" and "*.*" match every name; a mask
// with a folder part ("/") matches none; a name without "." is compared as
// if it ended with ".".
bool MatchesMaskList(std::string_view name, std::string_view maskList);

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or
// code points beyond U+10FFFF).
bool IsValidUtf8(std::string_view text);

// The text without leading and trailing blanks and tabs.
std::string_view TrimSpacesAndTabs(std::string_view text);
// The text without leading and trailing bytes up to and including the blank
// (blanks, tabs, line ends and every other control character).
std::string_view TrimBlanksAndControls(std::string_view text);

} // namespace platform
