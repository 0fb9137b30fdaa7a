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

// The rest of the line after token i and the blanks that follow it.
std::string_view RestAfter(std::string_view line, const Token& token)
{
    std::size_t i = token.begin + token.text.size();
    while (i < line.size() && IsBlank(line[i]))
        ++i;
    return line.substr(i);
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

// The size and name of a line that holds "SIZE Mon DD HH:MM NAME" after its
// first two fields (the Unix and NetWare styles). Falls back to the fixed
// nine-field form when no date can be found.
std::optional<ListingEntry> SizeDateName(std::string_view line, EntryKind kind)
{
    const auto tokens = Tokens(line);
    for (std::size_t i = 2; i + 3 < tokens.size(); ++i) {
        if (IsMonth(tokens[i].text) && IsDayOfMonth(tokens[i + 1].text) &&
            IsTimeOrYear(tokens[i + 2].text) && AllDigits(tokens[i - 1].text)) {
            const auto name = RestAfter(line, tokens[i + 2]);
            if (name.empty())
                return std::nullopt;
            return ListingEntry{std::string(name), std::string(tokens[i - 1].text), kind,
                                Span(line, tokens[i], tokens[i + 2])};
        }
    }
    if (tokens.size() >= 9 && AllDigits(tokens[4].text))
        return ListingEntry{std::string(RestAfter(line, tokens[7])), std::string(tokens[4].text), kind,
                            Span(line, tokens[5], tokens[7])};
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

// "DATE TIME <DIR> NAME" or "DATE TIME SIZE NAME".
std::optional<ListingEntry> ParseDateFirst(std::string_view line)
{
    const auto tokens = Tokens(line);
    if (tokens.size() < 4)
        return std::nullopt;
    const auto name = RestAfter(line, tokens[2]);
    if (StartsWithNoCase(tokens[2].text, "<dir>") && tokens[2].text.size() == 5)
        return ListingEntry{std::string(name), "0", EntryKind::Directory, Span(line, tokens[0], tokens[1])};
    if (!AllDigits(tokens[2].text))
        return std::nullopt;
    return ListingEntry{std::string(name), std::string(tokens[2].text), EntryKind::File,
                        Span(line, tokens[0], tokens[1])};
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
