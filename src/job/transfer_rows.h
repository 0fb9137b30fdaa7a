#pragma once

// The pure rules behind the rows of the transfer list: which entries are
// wildcards, where a downloaded file lands, which listed entry describes a
// file, and how the size texts of a row are read.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {
struct TransferList;
}

namespace job {

// The size text of a download row whose file the listing did not return.
inline constexpr const char* kUnlistedSize = "0";

// '*' or '?' anywhere in the entry, directory part included.
bool IsWildcard(const std::string& entry);

// Whether a remote name can be a file right inside the destination folder:
// not empty, not "." or "..", and without '/' (or NUL). Such a name is
// taken whole; any other gets no row.
bool IsUsableName(const std::string& name);

// The local file of a download: dest + "/" + the remote name, whole.
std::string DownloadTarget(const std::string& dest, const std::string& remoteName);

// The entry of a listing that describes the file `name`: the one of exactly
// that name, else the first one (a server that matches names without regard
// to case); nothing when the listing is empty.
std::optional<std::size_t> FindListedEntry(const std::vector<std::string>& listedNames,
                                           const std::string& name);

// Appends one row to all five lists (the size list of the other direction
// gets nothing), so that they stay aligned.
void AppendDownloadRow(platform::TransferList& list, const std::string& mode, const std::string& remote,
                       const std::string& local, const std::string& remoteSize);
void AppendUploadRow(platform::TransferList& list, const std::string& mode, const std::string& local,
                     std::int64_t localSize, const std::string& remote);

// A size text as a whole number; anything else fails with
// "'<text>' is not a valid integer value".
std::int64_t IntegerValue(const std::string& text);
// A size text as a whole number, or 1 when it is none.
std::int64_t SizeOrOne(const std::string& text);

} // namespace job
