// The listing styles and the line parser, as tables.

#include "ftp/listing.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <random>

using ftp::EntryKind;
using ftp::ListingStyle;

namespace {

// Feeds literal server lines to the listing code and compares what comes back with the expected
// columns. The checks climb in steps: the choice of a style from one line, the reading of one line
// in a given style, and whole listings passed line by line through a ListingParser, which
// remembers its style between calls. A last pass gives generated lines to the line reader in every
// style and checks only the loose properties that hold for arbitrary input. In the table loops a
// failure message carries the line, or the listing's first line, because all rows share one test
// body.
struct StyleCase {
    const char* line;
    ListingStyle style;
    // True for a heading or a total, which settles the style but describes no entry. "total 24"
    // gives Unix with true; a line that starts with "-rw-r--r--" gives Unix with false, because it
    // is itself the first entry and must still be read.
    bool dropped;
};

TEST(Listing, FirstLineSelectsTheStyle)
{
    // The rows cover how little settles a style: a kind letter or dash before a bracket, the word
    // Volume or total in either case, a date in front, and Unix as the answer for text that fits
    // none of these.
    const StyleCase cases[] = {
        {"- [RWCEAFMS] owner 1234 Jan 15 10:30 a.txt", ListingStyle::NetWare, false},
        {"d [R----F--] owner 512 Jan 15 10:30 dir", ListingStyle::NetWare, false},
        {"D [RWCEAFMS] owner 512 Jan 15 10:30 dir", ListingStyle::NetWare, false},
        {"Volume Unit    Referred Ext Used Recfm Lrecl BlkSz Dsorg Dsname", ListingStyle::Volume, true},
        {"VOLUME header in capitals", ListingStyle::Volume, true},
        {"total 24", ListingStyle::Unix, true},
        {"TOTAL 0", ListingStyle::Unix, true},
        {"01-15-24  10:30AM       <DIR>          dir", ListingStyle::DateFirst, false},
        {"2024-01-15 10:30 1234 a.txt", ListingStyle::DateFirst, false},
        {"-rw-r--r--   1 owner group 1234 Jan 15 10:30 a.txt", ListingStyle::Unix, false},
        {"anything else at all", ListingStyle::Unix, false},
    };
    // No parser takes part here, so each row is judged without any line before it and the order of
    // the rows does not matter.
    for (const auto& c : cases) {
        const auto choice = ftp::RecogniseListingStyle(c.line);
        EXPECT_EQ(choice.style, c.style) << c.line;
        EXPECT_EQ(choice.dropLine, c.dropped) << c.line;
    }
}

// One line together with the style to read it in. The style is given rather than recognised, so
// headings and damaged lines can be tried in a style too. Where entry is false, the last three
// columns are fillers that are not compared.
struct LineCase {
    ListingStyle style;
    const char* line;
    bool entry;
    const char* name;
    // Text, not a number, and compared digit for digit: "3,000,000,000" must come back as
    // "3000000000", which is past the signed 32-bit range. Entries marked <DIR> and Volume entries
    // have "0".
    const char* size;
    // In the Unix rows both "-" and "f" mean a file. A link keeps its arrow and target in the
    // name. In the Volume rows PO makes a directory and PS a file.
    EntryKind kind;
};

TEST(Listing, LinesOfEachStyle)
{
    // Neighbouring rows differ in one detail to mark where a rule ends. With thousands separators,
    // "1,234" is 1234, but "1,23" and "1,2345" have a last group of the wrong length, ",234" has
    // nothing before the comma, and "1,234.567" mixes two separators. Those lines give no entry at
    // all, not an entry with a guessed size.
    const LineCase cases[] = {
        // Unix: the kind from the first character; names keep their blanks.
        {ListingStyle::Unix, "-rw-r--r--   1 owner  group     1234 Jan 15 10:30 a.txt", true, "a.txt", "1234", EntryKind::File},
        {ListingStyle::Unix, "-rw-r--r--   1 owner  group     99 Jan 15  2023 two  blanks.txt", true, "two  blanks.txt", "99", EntryKind::File},
        {ListingStyle::Unix, "frw-r--r--   1 owner  group     7 Feb  1 09:05 f-kind", true, "f-kind", "7", EntryKind::File},
        {ListingStyle::Unix, "-rw-r--r--   1 owner         5 Mar 03 2021 nogroup.bin", true, "nogroup.bin", "5", EntryKind::File},
        {ListingStyle::Unix, "-rw-r--r-- 1 1000 1000 3000000000 Dec 31 23:59 big.iso", true, "big.iso", "3000000000", EntryKind::File},
        {ListingStyle::Unix, "drwxr-xr-x   2 owner  group     4096 Jan 15 10:30 folder", true, "folder", "4096", EntryKind::Directory},
        {ListingStyle::Unix, "lrwxrwxrwx   1 owner  group       11 Jan 15 10:30 link -> target", true, "link -> target", "11", EntryKind::Link},
        {ListingStyle::Unix, "crw-r--r--   1 owner  group   4,  1 Jan 15 10:30 tty", false, "", "", EntryKind::File},
        {ListingStyle::Unix, "total 42", false, "", "", EntryKind::File},
        {ListingStyle::Unix, "-rw-r--r--", false, "", "", EntryKind::File},
        {ListingStyle::Unix, "   ", false, "", "", EntryKind::File},
        // Names are returned as sent, whatever they hold.
        {ListingStyle::Unix, "-rw-r--r-- 1 o g 3 Jan 01 12:00 ../../etc/passwd", true, "../../etc/passwd", "3", EntryKind::File},
        {ListingStyle::Unix, "-rw-r--r-- 1 o g 3 Jan 01 12:00 a\\b", true, "a\\b", "3", EntryKind::File},
        // The name begins after the one blank that follows the time or year:
        // its own leading blanks are part of it.
        {ListingStyle::Unix, "-rw-r--r-- 1 o g 3 Jan 01 12:00  lead.txt", true, " lead.txt", "3", EntryKind::File},
        {ListingStyle::Unix, "-rw-r--r-- 1 o g 3 Jan 01  2023   three.txt", true, "  three.txt", "3", EntryKind::File},
        {ListingStyle::Unix, "-rw-r--r-- 1 o g 3 Jan 01 12:00\t tab.txt", true, " tab.txt", "3", EntryKind::File},
        {ListingStyle::Unix, "-rw-r--r-- 1 o g 3 Jan 01 12:00 ", false, "", "", EntryKind::File},
        // An owner named like a month with a numeric group and a four-digit
        // size is no date; a name that holds a date is still a name.
        {ListingStyle::Unix, "-rw-r--r-- 1 jan 15 1024 Dec  5 09:07 notes.txt", true, "notes.txt", "1024", EntryKind::File},
        {ListingStyle::Unix, "-rw-r--r-- 1 may 7 2048 Dec  5  2022 old.txt", true, "old.txt", "2048", EntryKind::File},
        {ListingStyle::Unix, "-rw-r--r-- 1 o g 10 Jan 15  2023 Dec 31 2022 summary.txt", true, "Dec 31 2022 summary.txt", "10", EntryKind::File},
        {ListingStyle::Unix, "-rw-r--r-- 1 o g 10 Jan 15 10:30 5 Mar 03 2021 minutes.txt", true, "5 Mar 03 2021 minutes.txt", "10", EntryKind::File},
        // NetWare.
        {ListingStyle::NetWare, "- [RWCEAFMS] owner     1234 Jan 15 10:30 report.doc", true, "report.doc", "1234", EntryKind::File},
        {ListingStyle::NetWare, "d [RWCEAFMS] owner      512 Jan 15 10:30 sub", true, "sub", "512", EntryKind::Directory},
        {ListingStyle::NetWare, "x [RWCEAFMS] owner      512 Jan 15 10:30 odd", false, "", "", EntryKind::File},
        // Date first.
        {ListingStyle::DateFirst, "01-15-24  10:30AM                 1234 my file.txt", true, "my file.txt", "1234", EntryKind::File},
        {ListingStyle::DateFirst, "01-15-24  10:30AM       <DIR>          Folder", true, "Folder", "0", EntryKind::Directory},
        {ListingStyle::DateFirst, "01-15-24  10:30AM  notasize name", false, "", "", EntryKind::File},
        // A separate AM/PM word, and sizes with thousands separators.
        {ListingStyle::DateFirst, "12/16/2026  02:57 PM   100 a.txt", true, "a.txt", "100", EntryKind::File},
        {ListingStyle::DateFirst, "12/16/2026  02:57 am   <DIR>          Sub Folder", true, "Sub Folder", "0", EntryKind::Directory},
        {ListingStyle::DateFirst, "12/16/2026  14:57           1,234 b.txt", true, "b.txt", "1234", EntryKind::File},
        {ListingStyle::DateFirst, "12/16/2026  02:57 PM   3,000,000,000 big.iso", true, "big.iso", "3000000000", EntryKind::File},
        {ListingStyle::DateFirst, "16.12.2026  14:57           1.234 c.txt", true, "c.txt", "1234", EntryKind::File},
        {ListingStyle::DateFirst, "12/16/2026  02:57 PM   1,23 bad.txt", false, "", "", EntryKind::File},
        {ListingStyle::DateFirst, "12/16/2026  02:57 PM   1,2345 bad.txt", false, "", "", EntryKind::File},
        {ListingStyle::DateFirst, "12/16/2026  02:57 PM   ,234 bad.txt", false, "", "", EntryKind::File},
        {ListingStyle::DateFirst, "12/16/2026  02:57 PM   1,234.567 bad.txt", false, "", "", EntryKind::File},
        {ListingStyle::DateFirst, "12/16/2026  02:57 PM   PM.txt", false, "", "", EntryKind::File},
        {ListingStyle::DateFirst, "01-15-24", false, "", "", EntryKind::File},
        // Volume.
        {ListingStyle::Volume, "WORK01 3390   2024/01/15  1   15  FB      80  3120  PS  DATA.SET", true, "DATA.SET", "0", EntryKind::File},
        {ListingStyle::Volume, "WORK01 3390   2024/01/15  1   15  U        0  6144  PO  LOAD.LIB", true, "LOAD.LIB", "0", EntryKind::Directory},
        {ListingStyle::Volume, "Migrated                                                OLD.SET", true, "OLD.SET", "0", EntryKind::File},
        {ListingStyle::Volume, "Volume Unit    Referred Ext Used Recfm Lrecl BlkSz Dsorg Dsname", false, "", "", EntryKind::File},
    };
    for (const auto& c : cases) {
        const auto entry = ftp::ParseListingLine(c.style, c.line);
        // A mismatch ends the whole test here. Past this line the result and the row agree on
        // whether there is an entry, so the skip below cannot hide an entry that was expected but
        // not returned.
        ASSERT_EQ(entry.has_value(), c.entry) << c.line;
        if (!entry)
            continue;
        EXPECT_EQ(entry->name, c.name) << c.line;
        EXPECT_EQ(entry->size, c.size) << c.line;
        EXPECT_EQ(entry->kind, c.kind) << c.line;
    }
}

// A whole listing through the parser: the style is taken from the first
// non-empty line and kept; folders and links are left out.
TEST(Listing, ParserKeepsPlainFilesThatMatch)
{
    struct Case {
        std::vector<const char*> lines;
        // Patterns separated by semicolons, where matching one of them is enough. The rows with an
        // empty mask expect files of any name.
        const char* mask;
        std::vector<std::string> names;
        std::vector<std::string> sizes;
    };
    // In the first listing the empty line decides nothing and "total 12" settles Unix. The folder
    // drops out by kind, and so does the link, although its text "l.txt -> a.txt" ends in .txt.
    // The mask removes b.bin, and the garbage line is no entry, which leaves a.txt with size 10.
    const Case cases[] = {
        {{"", "total 12", "drwxr-xr-x 2 o g 4096 Jan 01 12:00 sub",
          "-rw-r--r-- 1 o g 10 Jan 01 12:00 a.txt", "lrwxrwxrwx 1 o g 5 Jan 01 12:00 l.txt -> a.txt",
          "-rw-r--r-- 1 o g 20 Jan 01 12:00 b.bin", "garbage line"},
         "*.txt", {"a.txt"}, {"10"}},
        {{"Volume Unit Referred Ext Used Recfm Lrecl BlkSz Dsorg Dsname",
          "WORK01 3390 2024/01/15 1 15 FB 80 3120 PS A.TXT",
          "WORK01 3390 2024/01/15 1 15 U 0 6144 PO LIB"},
         "", {"A.TXT"}, {"0"}},
        {{"01-15-24  10:30AM  <DIR>  sub", "01-15-24  10:30AM  77 x.csv", "01-15-24  10:30AM  5 y.txt"},
         "*.csv;*.txt", {"x.csv", "y.txt"}, {"77", "5"}},
        // Once recognised, the style stays: a Unix line read as date-first
        // describes no entry.
        {{"01-15-24  10:30AM  77 x.csv", "-rw-r--r-- 1 o g 7 Jan 01 12:00 b.txt"},
         "", {"x.csv"}, {"77"}},
        // Date-first lines with a separate AM/PM word and grouped sizes.
        {{"12/16/2026  02:57 PM    <DIR>          sub", "12/16/2026  02:57 PM             1,234 a.txt",
          "12/16/2026  09:05 AM               100 b.txt"},
         "", {"a.txt", "b.txt"}, {"1234", "100"}},
        // Names are matched as characters, not bytes.
        {{"-rw-r--r-- 1 o g 4 Jan 01 12:00 Þór.txt", "-rw-r--r-- 1 o g 5 Jan 01 12:00 é.txt",
          "-rw-r--r-- 1 o g 6 Jan 01 12:00 ab.txt"},
         "þ*.TXT;?.txt", {"Þór.txt", "é.txt"}, {"4", "5"}},
    };
    for (const auto& c : cases) {
        // One parser for each listing: the style stays once recognised, so a parser reused from
        // the first listing would read the Volume lines of the second as Unix.
        ftp::ListingParser parser;
        std::vector<std::string> names, sizes;
        // Each call appends to the same two lists, so the results stand in the order of the lines.
        for (const char* line : c.lines)
            parser.addLine(line, c.mask, names, sizes);
        EXPECT_EQ(names, c.names) << c.lines[0];
        EXPECT_EQ(sizes, c.sizes) << c.lines[0];
    }
}

// The date of an entry is its line's own text, blanks inside included, so
// that two listings of one file can be compared.
TEST(Listing, DatesAsTheLineGivesThem)
{
    const struct {
        ListingStyle style;
        const char* line;
        // Blanks inside the date count: "Dec  5 09:07" keeps both of them. Empty for the migrated
        // data set, whose line is a valid entry without a date.
        const char* date;
    } cases[] = {
        {ListingStyle::Unix, "-rw-r--r--   1 owner  group     1234 Dec  5 09:07 a.txt", "Dec  5 09:07"},
        {ListingStyle::Unix, "-rw-r--r--   1 owner  group     99 Jan 15  2023 two  blanks.txt", "Jan 15  2023"},
        {ListingStyle::Unix, "-rw-r--r-- 1 o g 3 Jan 01 12:00 Jan 02 13:00 odd name", "Jan 01 12:00"},
        {ListingStyle::NetWare, "- [RWCEAFMS] owner     1234 Jan 15 10:30 report.doc", "Jan 15 10:30"},
        {ListingStyle::DateFirst, "01-15-24  10:30AM                 1234 my file.txt", "01-15-24  10:30AM"},
        {ListingStyle::DateFirst, "01-15-24  10:30AM       <DIR>          Folder", "01-15-24  10:30AM"},
        {ListingStyle::Volume, "WORK01 3390   2024/01/15  1   15  FB      80  3120  PS  DATA.SET", "2024/01/15"},
        {ListingStyle::Volume, "Migrated                                                OLD.SET", ""},
    };
    for (const auto& c : cases) {
        const auto entry = ftp::ParseListingLine(c.style, c.line);
        // Every row here must be an entry; stopping at once keeps the next line from reading an
        // empty optional.
        ASSERT_TRUE(entry.has_value()) << c.line;
        EXPECT_EQ(entry->date, c.date) << c.line;
    }

    // The parser keeps the dates parallel to names and sizes.
    ftp::ListingParser parser;
    std::vector<std::string> names, sizes, dates;
    // "total 3" settles the style, sub is a folder and c.bin does not match the mask. If their
    // dates were added all the same, the list would also hold "Jan 01 12:00" and "Apr  4 04:04"
    // and no longer line up with the names.
    for (const char* line : {"total 3", "-rw-r--r-- 1 o g 10 Feb  1 08:00 a.txt", "drwxr-xr-x 2 o g 4096 Jan 01 12:00 sub",
                             "-rw-r--r-- 1 o g 20 Mar 30  2020 b.txt", "-rw-r--r-- 1 o g 30 Apr  4 04:04 c.bin"})
        parser.addLine(line, "*.txt", names, sizes, &dates);
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(dates, (std::vector<std::string>{"Feb  1 08:00", "Mar 30  2020"}));
}

// Random bytes, random fragments of real lines: every style takes any line
// without crashing, and whatever it returns as a file has a decimal size.
TEST(Listing, AnyLineIsSafe)
{
    // Fragments that mean something in one style or another, so that the generated lines come
    // close to real entries much more often than plain random bytes would.
    const std::string pieces[] = {"-", "d", "l", "f", " ", "[", "Jan", "15", "10:30", "2024", "<DIR>",
                                  "1234", "total", "volume", "PO", "->", "\t", "x", "..", "/", "\\"};
    // The fixed seed makes a build produce the same lines on every run, so a failure can be
    // repeated.
    std::mt19937 random(7);
    const ListingStyle styles[] = {ListingStyle::Unix, ListingStyle::NetWare, ListingStyle::Volume,
                                   ListingStyle::DateFirst, ListingStyle::Unknown};
    for (int i = 0; i < 20000; ++i) {
        std::string line;
        // Between 0 and 11 parts, so the empty line is tried as well.
        const int parts = static_cast<int>(random() % 12);
        for (int p = 0; p < parts; ++p) {
            // About one part in four is a raw byte, which may be a zero or lie above 0x7f. Lines
            // can therefore hold embedded nulls and broken UTF-8.
            if (random() % 4 == 0)
                line.push_back(static_cast<char>(random() & 0xff));
            else
                line += pieces[random() % std::size(pieces)] + std::string(random() % 2 ? " " : "");
        }
        for (auto style : styles) {
            const auto entry = ftp::ParseListingLine(style, line);
            // Folders and links pass with whatever size they carry; only files are held to the
            // rule.
            if (entry && entry->kind == EntryKind::File) {
                // The loop below would accept an empty size without looking at anything, so
                // emptiness is checked first.
                ASSERT_FALSE(entry->size.empty()) << line;
                for (char c : entry->size)
                    ASSERT_TRUE(c >= '0' && c <= '9') << line;
            }
        }
        // The line serves as text and as mask at once. The result is ignored, as the call only has
        // to return.
        platform::MatchesMaskList(line, line);
    }
}

} // namespace
