/*
 * Turns SFTP status codes into words through a fixed table and builds the one-line refusal message
 * from them.
 */
#include "sftp/status_text.h"

#include <array>
#include <string_view>

namespace sftp {

// The position in the table is the code, so an entry added or removed in the middle would rename
// the codes after it.
std::string StatusText(int status)
{
    // The codes of SFTP version 3 and the later drafts' that servers send.
    static constexpr std::array<std::string_view, 22> kTexts = {
        "ok",
        "end of file",
        "no such file",
        "permission denied",
        "failure",
        "bad message",
        "no connection",
        "connection lost",
        "operation unsupported",
        "invalid handle",
        "no such path",
        "file already exists",
        "write protected",
        "no media",
        "no space on file system",
        "quota exceeded",
        "unknown principal",
        "lock conflict",
        "directory not empty",
        "not a directory",
        "invalid file name",
        "link loop",
    };
    // Indexes run from 0 to 21; -1 and 22 come out as "status -1" and "status 22".
    if (status >= 0 && static_cast<std::size_t>(status) < kTexts.size())
        return std::string(kTexts[static_cast<std::size_t>(status)]);
    return "status " + std::to_string(status);
}

std::string StatusMessage(int status, const std::string& path)
{
    std::string text = StatusText(status);
    // Only an ASCII small letter is raised: "no such file" becomes "No such file", with the path
    // untouched.
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z')
        text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text + ": " + path + " (SFTP status " + std::to_string(status) + ")";
}

} // namespace sftp
