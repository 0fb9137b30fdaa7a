// The listing parser and the mask matcher on any listing a server may send.
// The input's first line is the mask list of the job entry (as the client
// passes it: trimmed of blanks and control characters); the rest is the
// data connection's bytes, cut into lines as the client cuts them and given
// to ListingParser::addLine one by one, as a listing is read.
//
// Checked: nothing crashes; every name returned is a piece of its line and
// matches the masks, every size is a decimal number; the local path a
// download of that name would use lies inside the destination folder (the
// driver's own rule is called, see below); and the mask list reads each of
// its masks like a single mask on the name (with the dot a dotless name is
// compared with).

#include "ftp/listing.h"
#include "ftp/reply.h"
#include "job/transfer_rows.h"
#include "platform/text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view kDest = "/srv/inbox";

[[noreturn]] void Fail(const char* what, std::string_view text)
{
    std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(text.size()), text.data());
    std::abort();
}

// Whether path, as the system reads it (up to a NUL byte), names an entry
// directly inside kDest: kDest, "/", then one component that is not empty,
// "." or "..".
bool InsideDest(const std::string& path)
{
    const std::string_view seen(path.c_str());
    if (seen.size() <= kDest.size() + 1 || seen.substr(0, kDest.size()) != kDest || seen[kDest.size()] != '/')
        return false;
    const std::string_view name = seen.substr(kDest.size() + 1);
    return name.find('/') == std::string_view::npos && name != "." && name != "..";
}

// The local path the job driver gives a file that a listing returned, or
// nothing when the driver gives the name no row: the driver's own two calls,
// the name's check and the download target it then builds.
std::optional<std::string> DriverTarget(const std::string& name)
{
    if (!job::IsUsableName(name))
        return std::nullopt;
    return job::DownloadTarget(std::string(kDest), name);
}

bool IsDecimal(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Each mask of the list against the name, the way a single mask is matched.
void CheckMaskList(std::string_view name, std::string_view maskList)
{
    if (!platform::MatchesMaskList(name, "*") || !platform::MatchesMask(name, "*"))
        Fail("'*' does not match", name);
    if (!platform::MatchesMask(name, name))
        Fail("a name does not match itself as a mask", name);
    const std::string dotted =
        name.find('.') == std::string_view::npos ? std::string(name) + "." : std::string(name);
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = maskList.find(';', start);
        const auto mask = platform::TrimSpacesAndTabs(
            maskList.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (!mask.empty() && mask.find('/') == std::string_view::npos &&
            platform::MatchesMaskList(name, mask) != platform::MatchesMask(dotted, mask))
            Fail("the mask list reads a mask unlike the single mask", mask);
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::size_t firstEnd = bytes.find('\n');
    const std::string_view maskLine = bytes.substr(0, firstEnd);
    bytes.remove_prefix(firstEnd == std::string_view::npos ? bytes.size() : firstEnd + 1);
    const std::string maskList(platform::TrimBlanksAndControls(maskLine));

    ftp::ListingParser parser;
    std::vector<std::string> names;
    std::vector<std::string> sizes;
    // Lines end with LF; a CR before it is dropped; the last line may lack
    // its LF; a line longer than the limit (its CR aside) ends the listing.
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\n');
        std::string_view line = bytes.substr(0, end);
        bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
        if (line.size() > ftp::kMaxLineLength + 1)
            break;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);

        const std::size_t before = names.size();
        parser.addLine(line, maskList, names, sizes);
        if (names.size() != sizes.size() || names.size() > before + 1)
            Fail("a line added other than one name and one size", line);
        // Every short line is also a name for the matcher (the names
        // returned are checked below whatever their length).
        if (line.size() <= 128)
            CheckMaskList(line, maskList);
        if (names.size() == before)
            continue;

        const std::string& name = names.back();
        if (name.empty() || line.find(name) == std::string_view::npos)
            Fail("a name that is not a piece of its line", line);
        if (!IsDecimal(sizes.back()))
            Fail("a size that is not a decimal number", line);
        if (!platform::MatchesMaskList(name, maskList))
            Fail("a name that does not match the masks", line);
        if (name.size() <= 512)
            CheckMaskList(name, maskList);
        if (const auto target = DriverTarget(name); target && !InsideDest(*target))
            Fail("a listed name leads out of the destination folder", *target);
    }
    return 0;
}
