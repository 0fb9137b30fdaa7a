#pragma once

// The directory listing: recognising a server's listing style and splitting
// its lines into entries; the masks that select entries are
// platform::MatchesMaskList. Pure functions; no I/O.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ftp {

enum class ListingStyle {
    Unknown,   // not recognised yet
    Unix,      // "-rw-r--r-- 1 owner group 1234 Jan 15 10:30 name"
    NetWare,   // "- [RWCEAFMS] owner 1234 Jan 15 10:30 name"
    Volume,    // "Volume Unit Referred Ext Used Recfm Lrecl BlkSz Dsorg Dsname"
    DateFirst, // "01-15-24  10:30AM  <DIR>  name" or "... 1234 name"
};

enum class EntryKind { File, Directory, Link };

struct ListingEntry {
    std::string name; // as the server sent it
    std::string size; // decimal text ("0" where the style gives no byte size)
    EntryKind kind = EntryKind::File;
    std::string date; // date and time exactly as the line gave them; "" where it gives none
};

// The style that a listing's first non-empty line selects, and whether that
// line is a header to drop ("volume ..." and "total ...").
struct StyleChoice {
    ListingStyle style = ListingStyle::Unix;
    bool dropLine = false;
};
StyleChoice RecogniseListingStyle(std::string_view firstLine);

// The entry a line describes in the given style; nullopt for lines that are
// no entries (headers, blank lines, lines the style cannot read).
std::optional<ListingEntry> ParseListingLine(ListingStyle style, std::string_view line);

// Collects the plain files of listings, one line at a time. The style is
// recognised from the first non-empty line it sees and kept (one parser per
// control connection).
class ListingParser {
public:
    void reset() { style_ = ListingStyle::Unknown; }
    ListingStyle style() const { return style_; }

    // Adds the line's entry to names/sizes (and its date to dates, when
    // given) when it is a plain file whose name matches maskList (empty: all).
    void addLine(std::string_view line, std::string_view maskList, std::vector<std::string>& names,
                 std::vector<std::string>& sizes, std::vector<std::string>* dates = nullptr);

private:
    ListingStyle style_ = ListingStyle::Unknown;
};

} // namespace ftp
