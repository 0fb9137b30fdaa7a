// The profile (INI) reader on any bytes: the job file is written by another
// program and may be anything. The file is the input; a few bytes from the
// input's end choose a section, a key and a value to write back.
//
// Checked: nothing crashes; every value read is at most kMaxValueLength
// characters; and a value written then read returns what was written, as
// long as section, key and value are within what the format can hold (see
// InLimits); the write is idempotent, and leaves the other values of the
// job as they were.

#include "platform/ini_file.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

struct Key {
    const char* section;
    const char* key;
};

// What the agent reads from a job file and its own settings file.
constexpr std::array<Key, 26> kAgentKeys{{
    {"FTP", "Host"}, {"FTP", "Port"}, {"FTP", "UserID"}, {"FTP", "Password"},
    {"FTP", "Proxy"}, {"FTP", "ProxyPort"}, {"FTP", "ProxyUser"}, {"FTP", "ProxyPassword"},
    {"FTP", "ProxyType"}, {"FTP", "TimeOut"}, {"FTP", "Name"}, {"FTP", "Remove Source"},
    {"FTP", "HideForm"}, {"FTP", "Finished"}, {"DIALUP", "Service"}, {"DIALUP", "User"},
    {"DIALUP", "Password"}, {"DIALUP", "Active"}, {"Files", "Type"}, {"Files", "Num"},
    {"Files", "File1"}, {"Files", "Dest1"}, {"Files", "TransType1"}, {"Files", "File2"},
    {"Agent", "NormPos"}, {"ftp", "host"},
}};

// The text with every byte outside printable ASCII as \xHH.
std::string Escaped(std::string_view text)
{
    std::string out;
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

// What was written, for the report of a failure.
struct Write {
    std::string_view section, key, value;
} g_write;

[[noreturn]] void Fail(const char* what, std::string_view section, std::string_view key)
{
    std::fprintf(stderr, "%s: [%s] %s (after writing [%s] %s=%s)\n", what, Escaped(section).c_str(),
                 Escaped(key).c_str(), Escaped(g_write.section).c_str(), Escaped(g_write.key).c_str(),
                 Escaped(g_write.value).c_str());
    std::abort();
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool HasLineEnd(std::string_view text)
{
    return text.find_first_of("\r\n") != std::string_view::npos;
}

bool Trimmed(std::string_view text)
{
    return text.empty() || (!IsBlank(text.front()) && !IsBlank(text.back()));
}

bool Quoted(std::string_view text)
{
    return text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front();
}

// What the format can hold: a value written within these limits is read
// back as written. Line ends would end the line; surrounding blanks are
// trimmed and a pair of enclosing quotes removed on reading; ']' ends a
// section name and '=' a key; a key line that begins with '[' reads as a
// section header.
bool InLimits(std::string_view section, std::string_view key, std::string_view value)
{
    return !HasLineEnd(section) && !HasLineEnd(key) && !HasLineEnd(value) && Trimmed(section) &&
           Trimmed(key) && Trimmed(value) && section.find(']') == std::string_view::npos &&
           key.find('=') == std::string_view::npos && (key.empty() || key.front() != '[') && !Quoted(value);
}

bool EqualNoCase(std::string_view a, std::string_view b)
{
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return std::ranges::equal(a, b, {}, lower, lower);
}

// A name or value to write: one the agent uses, or a piece of the file.
std::string Pick(FuzzedDataProvider& in, const std::string& file, std::size_t maxLength,
                 const char* (*fixed)(std::size_t))
{
    const auto choice = in.ConsumeIntegral<std::uint16_t>();
    const auto start = in.ConsumeIntegral<std::uint16_t>();
    if (file.empty() || choice % 2 == 0)
        return fixed(choice / 2);
    const std::size_t from = start % file.size();
    return file.substr(from, (choice / 2) % (maxLength + 1));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The choices come from the last bytes of the input, so that the rest
    // of it, the file, keeps its shape.
    const auto sectionOf = [](std::size_t i) { return kAgentKeys[i % kAgentKeys.size()].section; };
    const auto keyOf = [](std::size_t i) { return kAgentKeys[i % kAgentKeys.size()].key; };
    const auto valueOf = [](std::size_t i) {
        static constexpr std::array<const char*, 4> kValues{"1", "0", "ftp.example.org", ""};
        return kValues[i % kValues.size()];
    };
    const std::size_t tail = std::min<std::size_t>(size, 12);
    FuzzedDataProvider choices(data + size - tail, tail);
    const std::string file(reinterpret_cast<const char*>(data), size - tail);
    const std::string section = Pick(choices, file, 40, +sectionOf);
    const std::string key = Pick(choices, file, 40, +keyOf);
    const std::string value = Pick(choices, file, 2 * platform::IniFile::kMaxValueLength, +valueOf);

    for (const Key& k : kAgentKeys) {
        const auto read = platform::ProfileValue(file, k.section, k.key);
        if (read && read->size() > platform::IniFile::kMaxValueLength)
            Fail("value longer than the limit", k.section, k.key);
        if (read)
            (void)platform::ParseProfileInteger(*read);
    }

    g_write = {section, key, value};
    const std::string written = platform::WithProfileValue(file, section, key, value);
    if (!InLimits(section, key, value))
        return 0;

    const auto back = platform::ProfileValue(written, section, key);
    if (!back || *back != value.substr(0, platform::IniFile::kMaxValueLength))
        Fail("a value written is not read back", section, key);
    if (platform::WithProfileValue(written, section, key, value) != written)
        Fail("writing the same value again changed the file", section, key);
    for (const Key& k : kAgentKeys) {
        if (EqualNoCase(k.section, section) && EqualNoCase(k.key, key))
            continue;
        if (platform::ProfileValue(file, k.section, k.key) != platform::ProfileValue(written, k.section, k.key))
            Fail("a write changed another value", k.section, k.key);
    }
    return 0;
}
