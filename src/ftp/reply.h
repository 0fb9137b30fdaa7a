#pragma once

// Reply: one reply of the control connection; ReplyCode and ReplyContinues read its lines.
//
// A line's code, and the rule that tells a continuation line from the
// start of the next reply.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ftp {

// The longest line (reply or listing) accepted without a line end.
inline constexpr std::size_t kMaxLineLength = 64 * 1024;

// The text that stands for the reply of a control connection that was lost.
inline constexpr const char* kDisconnectedReply = "421 Disconnected";

// The run of decimal digits at the start of the line (at most 10
// characters are looked at); 0 when there is none.
int ReplyCode(std::string_view line);

// Whether the line after `last` still belongs to the reply that began with
// `first`. A reply goes on while the line just read begins with a blank or
// has "-" as its fourth character; a reply whose first line is "ddd-" also
// goes on until a line "ddd " (or any "nnn " line) ends it, so that servers
// whose inner lines are free text do not split one reply into several.
bool ReplyContinues(std::string_view first, std::string_view last);

// One reply: its first line (the one that decides), that line's code, and
// all its lines as they came.
struct Reply {
    std::string line;
    int code = 0;
    bool lost = false; // the control connection was lost: line is "421 Disconnected"
    std::vector<std::string> lines;

    bool preliminary() const { return code >= 100 && code <= 199; }
};

} // namespace ftp
