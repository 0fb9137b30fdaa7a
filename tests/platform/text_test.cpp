// The mask matcher, the UTF-8 check, the trims and the timed log line.

#include "platform/date_time_text.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

namespace {

struct MaskCase {
    std::string mask;
    std::string name;
    bool matches;
};

TEST(Text, MatchesMaskFoldsCaseAndReadsCharactersOfUtf8Names)
{
    const MaskCase cases[] = {
        {"", "", true},
        {"", "a", false},
        {"*", "", true},
        {"*", "anything.at.all", true},
        {"a.txt", "A.TXT", true},
        {"*.TXT", "notes.txt", true},
        {"?.txt", "a.txt", true},
        {"?.txt", "ab.txt", false},
        {"a*t", "a.txt", true},
        {"a*t", "a.txs", false},
        {"*.gz", "x.tar.gz", true},
        {"*.txt", "a.txt.bak", false},
        {"README", "README", true},
        {"README.", "README", false},
        {"a**b", "ab", true},
        // Stars that must give back what they took.
        {"*a*a*a*a*b.dat", "aaaaaaaaaaaaaaaaaaaab.dat", true},
        {"*a*a*a*a*b.dat", "aaaaaaaaaaaaaaaaaaaaa.dat", false},
        {"*?*?*?*x", std::string(300, 'y'), false},
        // Icelandic and other letters beyond ASCII, either case.
        {"þ*.txt", "Þór.txt", true},
        {"Þ*.TXT", "þór.txt", true},
        {"ÞÓR.TXT", "þór.txt", true},
        {"*ð*", "BORÐ.csv", true},
        {"æ?.txt", "ÆÖ.txt", true},
        {"É*", "école", true},
        {"e*", "école", false},
        {"файл*", "ФАЙЛ.txt", true},
        {"ω", "Ω", true},
        // "?" takes one character, however many bytes it is written in.
        {"?.txt", "é.txt", true},
        {"??.txt", "é.txt", false},
        {"?.png", "\xF0\x9F\x98\x80.png", true},
        {"?ór*", "Þór.txt", true},
        // A name that is no UTF-8 (a Latin-1 "é" byte, a stray 0xFF) keeps
        // the byte rules: "?" is one byte, only ASCII letters fold.
        {"?.txt", "\xE9.txt", true},
        {"é.txt", "\xE9.txt", false},
        {"??.TXT", "\xE9\xFF.txt", true},
        {"þ*", "Þ\xFF.txt", false},
        {"Þ*", "Þ\xFF.txt", true},
        {"???.txt", "é\xFF.txt", true},
        {"??.txt", "é\xFF.txt", false},
        // So does a mask that is no UTF-8 (a lead byte without its follower).
        {"\xC3*", "é.txt", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::MatchesMask(c.name, c.mask), c.matches) << c.mask << " ~ " << c.name;
}

struct ListCase {
    std::string name;
    std::string masks;
    bool matches;
};

TEST(Text, MatchesMaskListTakesTheListingRules)
{
    const ListCase cases[] = {
        {"a.txt", "", true},
        {"a.txt", " \t", true},
        {"a.txt", "*", true},
        {"a.txt", "*.*", true},
        {"README", "*.*", true},
        {"README", "*", true},
        {"a.txt", "*.TXT", true},
        {"A.TXT", "a.txt", true},
        {"a.txt", "b.txt", false},
        {"a.txt", "?.txt", true},
        {"ab.txt", "?.txt", false},
        {"a.txt.bak", "*.txt", false},
        // A dotless name is compared as if it ended with ".".
        {"README", "README", false},
        {"README", "README*", true},
        {"README", "README.", true},
        {"README", "READ?E?", true},
        {"README", "*.", true},
        {"a.txt", "*.", false},
        {"ÁSTA", "ásta", false},
        {"ÁSTA", "ásta.", true},
        // Lists.
        {"b.csv", "*.txt;*.csv", true},
        {"b.csv", "*.txt; *.CSV ", true},
        {"b.csv", "*.txt;;a*", false},
        {"b.csv", ";", false},
        {"b.csv", "x; *.*", true},
        {"Þór.txt", "*.csv;þ*", true},
        // A folder part matches nothing.
        {"a.txt", "dir/a.txt", false},
        {"a.txt", "dir/*", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::MatchesMaskList(c.name, c.masks), c.matches) << c.name << " ~ " << c.masks;
}

TEST(Text, IsValidUtf8RefusesMalformedSequences)
{
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"plain ascii", true},
        {"Þór é ω ФАЙЛ", true},
        {"\xF0\x9F\x98\x80", true},
        {"\xEF\xBF\xBD", true},
        {"\xE9", false},             // Latin-1
        {"\x80", false},             // a follower alone
        {"\xC3", false},             // cut short
        {"\xE2\x82", false},         // cut short
        {"\xC0\xAF", false},         // overlong
        {"\xE0\x80\xAF", false},     // overlong
        {"\xED\xA0\x80", false},     // a surrogate
        {"\xF4\x90\x80\x80", false}, // beyond U+10FFFF
        {"\xF8\x88\x80\x80\x80", false},
        {"a\xFF", false},
    };
    for (const auto& [text, valid] : cases)
        EXPECT_EQ(platform::IsValidUtf8(text), valid) << text;
}

TEST(Text, EachTrimStripsItsOwnKindOfBlank)
{
    struct Case {
        std::string input;
        std::string spacesAndTabs;
        std::string blanksAndControls;
    };
    const Case cases[] = {
        {"", "", ""},
        {"   ", "", ""},
        {" \t a b \t ", "a b", "a b"},
        {"\t dial \r\n", "dial \r\n", "dial"},
        {"\r\nx\r\n", "\r\nx\r\n", "x"},
        {"\x01x\x1f", "\x01x\x1f", "x"},
        {"\xA0x\xA0", "\xA0x\xA0", "\xA0x\xA0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::TrimSpacesAndTabs(c.input), c.spacesAndTabs) << c.input;
        EXPECT_EQ(platform::TrimBlanksAndControls(c.input), c.blanksAndControls) << c.input;
    }
}

TEST(Text, TimedLineIsTheDateTimeTextTheMarkerAndTheDetail)
{
    const std::time_t before = std::time(nullptr);
    const std::string line = platform::TimedLine("Connected to example.org");
    const std::time_t after = std::time(nullptr);
    bool found = false;
    for (std::time_t t = before; t <= after && !found; ++t)
        found = line == platform::DateTimeText(t) + " [TRANSFER]: Connected to example.org";
    EXPECT_TRUE(found) << line;
}

} // namespace
