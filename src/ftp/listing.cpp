#include "ftp/listing.h"

#include "platform/text.h"

#include <array>
#include <cctype>

namespace ftp {

namespace {

struct Token {
    std::string_view text;
    std::size_t begin = 0; // offset in the line
};

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

char Lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (Lower(text[i]) != Lower(prefix[i]))
            return false;
    return true;
}

bool AllDigits(std::string_view text)
{
    if (text.empty())
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

std::vector<Token> Tokens(std::string_view line)
{
    std::vector<Token> tokens;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && IsBlank(line[i]))
            ++i;
        const std::size_t start = i;
        while (i < line.size() && !IsBlank(line[i]))
            ++i;
        if (i > start)
            tokens.push_back({line.substr(start, i - start), start});
    }
    return tokens;
}

// The rest of the line after the token and the blanks that follow it.
std::string_view RestAfter(std::string_view line, const Token& token)
{
    std::size_t i = token.begin + token.text.size();
    while (i < line.size() && IsBlank(line[i]))
        ++i;
    return line.substr(i);
}

// The name that follows a Unix-style date: it begins after the one blank
// that ends the time or year column, so leading blanks of its own stay.
std::string_view NameAfterDate(std::string_view line, const Token& timeOrYear)
{
    const std::size_t end = timeOrYear.begin + timeOrYear.text.size();
    return end < line.size() ? line.substr(end + 1) : std::string_view();
}

// The text of a line from the first to the last of a run of tokens, blanks
// between them as they are.
std::string Span(std::string_view line, const Token& first, const Token& last)
{
    return std::string(line.substr(first.begin, last.begin + last.text.size() - first.begin));
}

bool IsMonth(std::string_view text)
{
    static constexpr std::array<std::string_view, 12> kMonths{
        "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
    if (text.size() != 3)
        return false;
    for (auto month : kMonths)
        if (StartsWithNoCase(text, month))
            return true;
    return false;
}

bool IsDayOfMonth(std::string_view text)
{
    return AllDigits(text) && text.size() <= 2;
}

// "10:30", "9:05" or a year "2024".
bool IsTimeOrYear(std::string_view text)
{
    if (AllDigits(text))
        return text.size() == 4;
    const auto colon = text.find(':');
    return colon != std::string_view::npos && colon > 0 && AllDigits(text.substr(0, colon)) &&
           AllDigits(text.substr(colon + 1));
}

// Where the date sits: fields before it are the kind and permissions, the
// link count, the owner (and the group), and the size.
constexpr std::size_t kFieldsBeforeDate = 4;

bool IsDateAt(const std::vector<Token>& tokens, std::size_t i)
{
    return i + 3 < tokens.size() && IsMonth(tokens[i].text) && IsDayOfMonth(tokens[i + 1].text) &&
           IsTimeOrYear(tokens[i + 2].text) && AllDigits(tokens[i - 1].text);
}

// The size and name of a line that holds "SIZE Mon DD HH:MM NAME" after its
// first fields (the Unix and NetWare styles). An owner and group can look
// like a date ("jan 15 1024" before the real one) and so can a name: the
// date is the first one that leaves room for the fields before it, else
// the first one at all (lines that leave fields out). Falls back to the
// fixed nine-field form when no date can be found.
std::optional<ListingEntry> SizeDateName(std::string_view line, EntryKind kind)
{
    const auto tokens = Tokens(line);
    std::optional<std::size_t> date;
    for (std::size_t i = 2; i + 3 < tokens.size() && !date; ++i)
        if (i >= kFieldsBeforeDate && IsDateAt(tokens, i))
            date = i;
    for (std::size_t i = 2; i + 3 < tokens.size() && !date; ++i)
        if (IsDateAt(tokens, i))
            date = i;
    if (date) {
        const auto name = NameAfterDate(line, tokens[*date + 2]);
        if (name.empty())
            return std::nullopt;
        return ListingEntry{std::string(name), std::string(tokens[*date - 1].text), kind,
                            Span(line, tokens[*date], tokens[*date + 2])};
    }
    if (tokens.size() >= 9 && AllDigits(tokens[4].text)) {
        const auto name = NameAfterDate(line, tokens[7]);
        if (name.empty())
            return std::nullopt;
        return ListingEntry{std::string(name), std::string(tokens[4].text), kind, Span(line, tokens[5], tokens[7])};
    }
    return std::nullopt;
}

std::optional<ListingEntry> ParseUnix(std::string_view line)
{
    EntryKind kind;
    switch (line.empty() ? '\0' : line[0]) {
    case '-':
    case 'f':
        kind = EntryKind::File;
        break;
    case 'd':
        kind = EntryKind::Directory;
        break;
    case 'l':
        kind = EntryKind::Link;
        break;
    default:
        return std::nullopt;
    }
    return SizeDateName(line, kind);
}

std::optional<ListingEntry> ParseNetWare(std::string_view line)
{
    if (line.size() < 3 || line[1] != ' ' || line[2] != '[')
        return std::nullopt;
    if (line[0] == 'd' || line[0] == 'D')
        return SizeDateName(line, EntryKind::Directory);
    if (line[0] == '-')
        return SizeDateName(line, EntryKind::File);
    return std::nullopt;
}

// "AM" or "PM", in any case: the half of the day that some servers write
// as a word of its own after the time.
bool IsHalfOfDay(std::string_view text)
{
    return text.size() == 2 && (StartsWithNoCase(text, "am") || StartsWithNoCase(text, "pm"));
}

// A byte count, plain ("1234") or in groups of three digits with a
// thousands separator ("1,234", "1.234"); the digits alone, or nullopt.
std::optional<std::string> ByteCount(std::string_view text)
{
    if (AllDigits(text))
        return std::string(text);
    const auto first = text.find_first_of(",.");
    if (first == 0 || first == std::string_view::npos || first > 3)
        return std::nullopt;
    const char separator = text[first];
    std::string digits(text.substr(0, first));
    if (!AllDigits(digits))
        return std::nullopt;
    for (std::size_t i = first; i < text.size(); i += 4) {
        const auto group = text.substr(i + 1, 3);
        if (text[i] != separator || group.size() != 3 || !AllDigits(group))
            return std::nullopt;
        digits += group;
    }
    return digits;
}

// "DATE TIME <DIR> NAME" or "DATE TIME SIZE NAME"; the time may be followed
// by a separate AM/PM word.
std::optional<ListingEntry> ParseDateFirst(std::string_view line)
{
    const auto tokens = Tokens(line);
    const std::size_t kindAt = tokens.size() > 2 && IsHalfOfDay(tokens[2].text) ? 3 : 2;
    if (tokens.size() < kindAt + 2)
        return std::nullopt;
    const Token& kind = tokens[kindAt];
    const auto name = RestAfter(line, kind);
    if (StartsWithNoCase(kind.text, "<dir>") && kind.text.size() == 5)
        return ListingEntry{std::string(name), "0", EntryKind::Directory, Span(line, tokens[0], tokens[kindAt - 1])};
    auto size = ByteCount(kind.text);
    if (!size)
        return std::nullopt;
    return ListingEntry{std::string(name), std::move(*size), EntryKind::File, Span(line, tokens[0], tokens[kindAt - 1])};
}

// Data set lines: "VOLUME UNIT REFERRED EXT USED RECFM LRECL BLKSZ DSORG NAME";
// partitioned data sets (DSORG "PO...") are folders. The style gives no byte
// sizes. Short lines ("Migrated NAME") are data sets without details.
std::optional<ListingEntry> ParseVolume(std::string_view line)
{
    if (StartsWithNoCase(line, "volume"))
        return std::nullopt;
    const auto tokens = Tokens(line);
    if (tokens.size() < 2)
        return std::nullopt;
    EntryKind kind = EntryKind::File;
    if (tokens.size() >= 10 && StartsWithNoCase(tokens[tokens.size() - 2].text, "po"))
        kind = EntryKind::Directory;
    // The date referred to is the third field of a full line.
    const std::string date = tokens.size() >= 10 ? std::string(tokens[2].text) : std::string();
    return ListingEntry{std::string(tokens.back().text), "0", kind, date};
}

} // namespace

StyleChoice RecogniseListingStyle(std::string_view firstLine)
{
    if (StartsWithNoCase(firstLine, "- [") || StartsWithNoCase(firstLine, "d ["))
        return {ListingStyle::NetWare, false};
    if (StartsWithNoCase(firstLine, "volume"))
        return {ListingStyle::Volume, true};
    if (StartsWithNoCase(firstLine, "total"))
        return {ListingStyle::Unix, true};
    if (!firstLine.empty() && firstLine[0] >= '0' && firstLine[0] <= '9')
        return {ListingStyle::DateFirst, false};
    return {ListingStyle::Unix, false};
}

std::optional<ListingEntry> ParseListingLine(ListingStyle style, std::string_view line)
{
    if (platform::TrimSpacesAndTabs(line).empty())
        return std::nullopt;
    switch (style) {
    case ListingStyle::NetWare:
        return ParseNetWare(line);
    case ListingStyle::Volume:
        return ParseVolume(line);
    case ListingStyle::DateFirst:
        return ParseDateFirst(line);
    case ListingStyle::Unix:
    case ListingStyle::Unknown:
        return ParseUnix(line);
    }
    return std::nullopt;
}

void ListingParser::addLine(std::string_view line, std::string_view maskList,
                            std::vector<std::string>& names, std::vector<std::string>& sizes,
                            std::vector<std::string>* dates)
{
    if (style_ == ListingStyle::Unknown) {
        if (platform::TrimSpacesAndTabs(line).empty())
            return;
        const auto choice = RecogniseListingStyle(line);
        style_ = choice.style;
        if (choice.dropLine)
            return;
    }
    auto entry = ParseListingLine(style_, line);
    if (!entry || entry->kind != EntryKind::File)
        return;
    if (!platform::MatchesMaskList(entry->name, maskList))
        return;
    names.push_back(std::move(entry->name));
    sizes.push_back(std::move(entry->size));
    if (dates)
        dates->push_back(std::move(entry->date));
}

} // namespace ftp
