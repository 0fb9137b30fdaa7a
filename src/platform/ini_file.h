#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

// "Unable to write to <path>": a profile file that cannot be written.
class IniWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A profile (INI) file read and written with the Windows profile rules:
//  - section and key names match without regard to case;
//  - a value is the text after '=' without surrounding blanks, a pair of
//    matching single or double quotes around it is removed, and at most
//    1023 characters are returned;
//  - integers are decimal with an optional sign, or hexadecimal after
//    0x, 0X or $; anything else yields the default; booleans are integers;
//  - a UTF-8 byte-order mark at the start of the file is skipped;
//  - a write updates the key in place and keeps every other line and byte
//    (a byte-order mark included),
//    adding the key, the section or the file as needed, and rewrites the
//    file in place (same inode) so that links to it see the change.
// Every call opens the file, reads or writes it and closes it again.
class IniFile {
public:
    explicit IniFile(std::string path) : path_(std::move(path)) {}

    const std::string& path() const { return path_; }

    std::string ReadString(const std::string& section, const std::string& key,
                           const std::string& def) const;
    std::int32_t ReadInteger(const std::string& section, const std::string& key,
                             std::int32_t def) const;
    bool ReadBool(const std::string& section, const std::string& key, bool def) const;
    bool ValueExists(const std::string& section, const std::string& key) const;

    void WriteString(const std::string& section, const std::string& key,
                     const std::string& value) const;
    void WriteInteger(const std::string& section, const std::string& key,
                      std::int64_t value) const;

    static constexpr std::size_t kMaxValueLength = 1023;

private:
    std::optional<std::string> rawValue(const std::string& section, const std::string& key) const;

    std::string path_;
};

// The profile rules on a file's bytes, without the file: IniFile reads and
// writes through these two, so that they are all there is to the format.
//
// The value of key in section as a read returns it (trimmed, unquoted, cut
// to kMaxValueLength), or nullopt when the section or the key is missing.
std::optional<std::string> ProfileValue(std::string_view data, std::string_view section,
                                        std::string_view key);
// data with key in section set to value: the key's line updated in place,
// or the line added at the end of the section, or the section added at the
// end of the data; every other byte kept. A later ProfileValue returns the
// value when section, key and value hold no line end, section no ']', key no
// '=' and no leading '[', none of the three starts or ends with a blank or a
// tab, and the value is not enclosed in a pair of matching quotes (the first
// kMaxValueLength characters of a longer value).
std::string WithProfileValue(const std::string& data, std::string_view section, std::string_view key,
                             std::string_view value);

// The integer rules of the profile reader: decimal with optional sign, or
// hexadecimal after 0x/0X/$ (sign allowed before it); nothing else.
std::optional<std::int32_t> ParseProfileInteger(const std::string& text);

// Strict decimal integer (optional sign, digits only, 64-bit range).
std::optional<std::int64_t> ParseDecimal64(const std::string& text);

} // namespace platform
