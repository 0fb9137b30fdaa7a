#pragma once

// Local file expansion and the path helpers the job driver uses to turn job
// entries into rows of the transfer list.

#include <cstdint>
#include <functional>
#include <string>

namespace platform {
class TransferLog;
struct TransferList;
}

namespace job {

// Appends one upload row per plain, non-hidden file that matches the local
// pattern (case-blind '*' and '?' in the last component), and logs
// "Debug: <dir part><name>  <dest>/<remote name>" for each. A file that
// `keep` (when given) turns down gets no row and no line.
void ExpandLocalPattern(const std::string& pattern, const std::string& dest, bool ascii,
                        platform::TransferList& list, platform::TransferLog& log,
                        const std::function<bool(const std::string& localPath, const std::string& remoteName)>& keep =
                            {});

// Size of a local file in bytes, opening it for reading; raises
// platform::FileError ("File not found", "File access denied", ...).
std::int64_t LocalFileSize(const std::string& path);

// The text after the last '/' (the whole path when it holds none). On Linux
// '\' and ':' are ordinary characters of a name.
std::string LastPathComponent(const std::string& path);

// A remote path split at its last '/': the directory ("/" for a name right
// under the root, "" when there is no '/') and the name after it.
struct RemotePath {
    std::string directory;
    std::string name;
};
RemotePath SplitRemotePath(const std::string& path);

// Every occurrence of pattern (compared case-blind) replaced; the search
// goes on after each inserted replacement; an empty pattern changes nothing.
std::string ReplaceAllNoCase(const std::string& text, const std::string& pattern,
                             const std::string& replacement);

} // namespace job
