/*
 * Reads and edits INI text by locating one key line in one section. Reading loads the whole file
 * on each call and keeps nothing, so changes made to the file in between are seen. Writing loads
 * the text, builds a new one around the located line and rewrites the file. ProfileValue and
 * WithProfileValue work on text alone and share splitLines and locate, so a write changes the same
 * line that a read would use. Missing keys and unusable numbers travel as nullopt until the Read
 * methods put the default in their place.
 */
#include "platform/ini_file.h"

#include "platform/file_io.h"
#include "platform/text.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace platform {

namespace {

// Only ASCII letters are folded, whatever the locale, so bytes above 127 must match exactly.
char lowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i]))
            return false;
    return true;
}

// Reads the whole file; nullopt when it is not a regular file or cannot be
// read.
std::optional<std::string> readWholeFile(const std::string& path)
{
    const int fd = OpenRegularFile(path, O_RDONLY);
    if (fd < 0)
        return std::nullopt;
    std::string data;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return data;
}

// One physical line of the file: its text without the line end, and where
// the whole line (line end included) lies in the file.
struct Line {
    std::string_view text;
    std::size_t begin = 0;
    std::size_t end = 0; // one past the line end
};

// A UTF-8 byte-order mark at the start of a file: not part of its first
// line, and kept as it is when the file is written.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The views point into data, which must outlive the lines. "a=1\r\nb=2" gives "a=1" with the range
// 0 to 5 and "b=2" with 5 to 8: the CR and LF belong to the range but not to the text, and a last
// line without a line end still counts.
std::vector<Line> splitLines(std::string_view data)
{
    std::vector<Line> lines;
    std::size_t pos = data.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
    while (pos < data.size()) {
        std::size_t nl = data.find('\n', pos);
        const std::size_t lineEnd = nl == std::string::npos ? data.size() : nl + 1;
        std::size_t textEnd = nl == std::string::npos ? data.size() : nl;
        if (textEnd > pos && data[textEnd - 1] == '\r')
            --textEnd;
        lines.push_back({data.substr(pos, textEnd - pos), pos, lineEnd});
        pos = lineEnd;
    }
    return lines;
}

// The section name of a header line, or nullopt for any other line.
std::optional<std::string_view> sectionName(std::string_view line)
{
    line = TrimSpacesAndTabs(line);
    if (line.empty() || line.front() != '[')
        return std::nullopt;
    const std::size_t close = line.find(']');
    if (close == std::string_view::npos)
        return std::nullopt;
    // Whatever follows the bracket is ignored: "[ Main ] x" gives "Main". A line with no closing
    // bracket is not a header and does not end the section before it.
    return TrimSpacesAndTabs(line.substr(1, close - 1));
}

// The key of a key=value line, or nullopt.
std::optional<std::string_view> keyName(std::string_view line)
{
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos)
        return std::nullopt;
    // The first "=" ends the key. A line such as "; a=1" has the key "; a", so it is passed over
    // in a search for "a" without a rule for comments.
    return TrimSpacesAndTabs(line.substr(0, eq));
}

// Where a key is, or where it would have to be added. sectionLastLine means something only when
// sectionFound is true.
struct Location {
    bool sectionFound = false;
    std::size_t sectionLastLine = 0; // index of the last non-blank line of the section
    std::optional<std::size_t> keyLine;
};

// Walks the lines once, from the matching header to the next header of whatever name. Headers are
// tested before keys, so "[a=b]" starts a section and is not taken as a key line.
Location locate(const std::vector<Line>& lines, std::string_view section, std::string_view key)
{
    Location loc;
    bool inSection = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (auto name = sectionName(lines[i].text)) {
            if (inSection)
                break; // the first matching section is the one that counts
            if (equalNoCase(*name, section)) {
                inSection = true;
                loc.sectionFound = true;
                // The header itself is the last line of a section that is still empty, so a first
                // key goes right below it.
                loc.sectionLastLine = i;
            }
            continue;
        }
        if (!inSection)
            continue;
        // Blank lines do not move the mark, so a new key goes above the blank lines that separate
        // this section from the next.
        if (!TrimSpacesAndTabs(lines[i].text).empty())
            loc.sectionLastLine = i;
        // Of duplicate keys the first one counts; later ones are neither read nor changed.
        if (!loc.keyLine) {
            if (auto k = keyName(lines[i].text); k && equalNoCase(*k, key))
                loc.keyLine = i;
        }
    }
    return loc;
}

// Ends the text's last line before a line is added after it. A CR at the
// very end is the first half of a line end (the reader drops it already),
// so only its LF is added: another CR would become part of the line.
void EndLastLine(std::string& text, const std::string& eol)
{
    if (text.empty())
        text += eol;
    else if (text.back() == '\r')
        text += '\n';
    else if (text.back() != '\n')
        text += eol;
}

void writeWholeFile(const std::string& path, const std::string& data)
{
    // Rewritten in place (no rename), so that the file keeps its identity;
    // emptied only once it is known to be a regular file.
    const int fd = OpenRegularFile(path, O_WRONLY | O_CREAT, 0644);
    bool ok = fd >= 0;
    if (ok) {
        ok = ::ftruncate(fd, 0) == 0 && WriteAll(fd, data.data(), data.size()) == 0;
        // The descriptor is closed even after a failed write, and close can itself report that
        // data was not stored.
        if (::close(fd) != 0)
            ok = false;
    }
    if (!ok)
        throw IniWriteError("Unable to write to " + path);
}

} // namespace

std::optional<std::string> IniFile::rawValue(const std::string& section, const std::string& key) const
{
    const auto data = readWholeFile(path_);
    if (!data)
        return std::nullopt;
    return ProfileValue(*data, section, key);
}

std::string IniFile::ReadString(const std::string& section, const std::string& key,
                                const std::string& def) const
{
    auto value = rawValue(section, key);
    return value ? *value : def;
}

std::int32_t IniFile::ReadInteger(const std::string& section, const std::string& key,
                                  std::int32_t def) const
{
    const auto value = rawValue(section, key);
    if (!value)
        return def;
    // A value that is there but is not a valid 32-bit number gives the default, just as a missing
    // one does.
    return ParseProfileInteger(*value).value_or(def);
}

bool IniFile::ReadBool(const std::string& section, const std::string& key, bool def) const
{
    // Non-zero numbers count as true. A word such as "true" is not a number, so it gives the
    // default.
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

bool IniFile::ValueExists(const std::string& section, const std::string& key) const
{
    return rawValue(section, key).has_value();
}

void IniFile::WriteString(const std::string& section, const std::string& key,
                          const std::string& value) const
{
    std::string data;
    struct stat st {};
    // When stat fails, as for a missing file, editing starts from empty text. A file that is there
    // but cannot be read raises the error instead, since going on would replace its contents with
    // the single new entry.
    if (::stat(path_.c_str(), &st) == 0) {
        auto existing = readWholeFile(path_);
        if (!existing)
            throw IniWriteError("Unable to write to " + path_);
        data = std::move(*existing);
    }
    writeWholeFile(path_, WithProfileValue(data, section, key, value));
}

void IniFile::WriteInteger(const std::string& section, const std::string& key,
                           std::int64_t value) const
{
    WriteString(section, key, std::to_string(value));
}

std::optional<std::string> ProfileValue(std::string_view data, std::string_view section,
                                        std::string_view key)
{
    const auto lines = splitLines(data);
    const Location loc = locate(lines, section, key);
    if (!loc.keyLine)
        return std::nullopt;
    const std::string_view line = lines[*loc.keyLine].text;
    // The value starts after the first "=", so "a=b=c" gives "b=c" for the key "a".
    std::string_view value = TrimSpacesAndTabs(line.substr(line.find('=') + 1));
    // One pair of equal quotes is removed after the trimming, so blanks inside the quotes stay.
    // The size test keeps a lone quote from being taken as both ends of a pair.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    // The limit applies to the value without its quotes; longer text is cut, not refused.
    if (value.size() > IniFile::kMaxValueLength)
        value = value.substr(0, IniFile::kMaxValueLength);
    return std::string(value);
}

std::string WithProfileValue(const std::string& data, std::string_view section, std::string_view key,
                             std::string_view value)
{
    // Text with a CRLF in it, or with no LF at all, such as an empty file, gets CRLF for added
    // lines; text with bare LFs gets LF.
    const std::string eol = (data.find("\r\n") != std::string::npos || data.find('\n') == std::string::npos)
                                ? "\r\n"
                                : "\n";
    const std::string entry = std::string(key) + "=" + std::string(value);
    const auto lines = splitLines(data);
    const Location loc = locate(lines, section, key);

    std::string result;
    if (loc.keyLine) {
        const Line& line = lines[*loc.keyLine];
        const std::size_t textEnd = line.begin + line.text.size();
        // The old text is replaced up to its line end, which stays. The key takes the caller's
        // spelling and blanks around "=" go: writing 22 to "port" turns "Port = 21" into
        // "port=22".
        result = data.substr(0, line.begin) + entry + data.substr(textEnd);
    } else if (loc.sectionFound) {
        const Line& after = lines[loc.sectionLastLine];
        std::string head = data.substr(0, after.end);
        EndLastLine(head, eol);
        // With "[A]\nx=1\n\n[B]\n", adding y=2 to A cuts after "x=1\n" and gives
        // "[A]\nx=1\ny=2\n\n[B]\n".
        result = head + entry + eol + data.substr(after.end);
    } else {
        result = data;
        // Empty data, or a byte-order mark alone, has no lines, so the header then comes first
        // without a blank line above it.
        if (!lines.empty())
            EndLastLine(result, eol);
        result += "[" + std::string(section) + "]" + eol + entry + eol;
    }
    return result;
}

std::optional<std::int64_t> ParseDecimal64(const std::string& text)
{
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i == text.size())
        return std::nullopt;
    std::uint64_t value = 0;
    // The negative range reaches one further than the positive one, so the limit depends on the
    // sign.
    const std::uint64_t limit = negative ? std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1
                                         : std::uint64_t(std::numeric_limits<std::int64_t>::max());
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return std::nullopt;
        const unsigned digit = static_cast<unsigned>(c - '0');
        // Tested before multiplying, so value cannot pass the limit or wrap. For a positive
        // number, 922337203685477580 followed by 7 is the maximum and passes; followed by 8 it is
        // refused, since (limit - 8) / 10 is one less than value.
        if (value > (limit - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    // The minimum has no positive counterpart in 64 signed bits, so it is returned directly
    // instead of being negated.
    if (negative)
        return value == limit ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(value);
    return static_cast<std::int64_t>(value);
}

// Takes an optional sign, then decimal digits, or hexadecimal digits after "$" or "0x". Blanks and
// trailing characters make the whole text invalid.
std::optional<std::int32_t> ParseProfileInteger(const std::string& text)
{
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    std::string_view rest(text);
    rest.remove_prefix(i);
    bool hex = false;
    if (!rest.empty() && rest.front() == '$') {
        hex = true;
        rest.remove_prefix(1);
    } else if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) {
        hex = true;
        rest.remove_prefix(2);
    }
    if (rest.empty())
        return std::nullopt;
    if (!hex) {
        // The decimal branch parses the full text again, sign included, and then checks the
        // narrower range: 2147483647 passes and 2147483648 gives nullopt.
        const auto v = ParseDecimal64(text);
        if (!v || *v < std::numeric_limits<std::int32_t>::min() || *v > std::numeric_limits<std::int32_t>::max())
            return std::nullopt;
        return static_cast<std::int32_t>(*v);
    }
    std::uint64_t value = 0;
    for (char c : rest) {
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            return std::nullopt;
        value = value * 16 + digit;
        // Checked after each digit, so value stays below 2^36 and cannot wrap in 64 bits. Leading
        // zeros do no harm, however many there are.
        if (value > 0xFFFFFFFFull)
            return std::nullopt;
    }
    // Hexadecimal text gives the 32-bit pattern ($FFFFFFFF is -1).
    auto result = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    // Negating in unsigned arithmetic wraps instead of overflowing: "-$10" gives -16, and
    // "-$80000000" gives the 32-bit minimum.
    if (negative)
        result = static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(result));
    return result;
}

} // namespace platform
