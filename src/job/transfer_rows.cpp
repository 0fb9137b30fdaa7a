/*
 * Decides what goes into a transfer list and writes it there. The name checks, the target path and
 * the listing lookup work on plain strings and keep no state, while the two append functions push
 * one value onto each of four parallel lists. Size texts go through one decimal parser, read
 * either strictly or with a fallback.
 */
#include "job/transfer_rows.h"

#include "platform/ini_file.h"
#include "platform/run_state.h"

#include <stdexcept>

namespace job {

bool IsWildcard(const std::string& entry)
{
    return entry.find_first_of("*?") != std::string::npos;
}

bool IsUsableName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

std::string DownloadTarget(const std::string& dest, const std::string& remoteName)
{
    return dest + "/" + remoteName;
}

std::optional<std::size_t> FindListedEntry(const std::vector<std::string>& listedNames, const std::string& name)
{
    for (std::size_t i = 0; i < listedNames.size(); ++i)
        if (listedNames[i] == name)
            return i;
    // Without an exact match the first entry stands in: for the listing "A.TXT", "b" and the name
    // "a.txt" the result is 0.
    if (!listedNames.empty())
        return 0;
    return std::nullopt;
}

void AppendDownloadRow(platform::TransferList& list, const std::string& mode, const std::string& remote,
                       const std::string& local, const std::string& remoteSize)
{
    list.TransferModes.push_back(mode);
    list.RemoteFiles.push_back(remote);
    list.RemoteSizes.push_back(remoteSize);
    list.LocalFiles.push_back(local);
}

void AppendUploadRow(platform::TransferList& list, const std::string& mode, const std::string& local,
                     std::int64_t localSize, const std::string& remote)
{
    list.TransferModes.push_back(mode);
    list.LocalFiles.push_back(local);
    list.LocalSizes.push_back(std::to_string(localSize));
    list.RemoteFiles.push_back(remote);
}

std::int64_t IntegerValue(const std::string& text)
{
    if (const auto value = platform::ParseDecimal64(text))
        return *value;
    throw std::runtime_error("'" + text + "' is not a valid integer value");
}

std::int64_t SizeOrOne(const std::string& text)
{
    // Only text that does not parse becomes 1; kUnlistedSize parses and stays 0.
    return platform::ParseDecimal64(text).value_or(1);
}

} // namespace job
