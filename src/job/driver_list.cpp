#include "job/driver.h"

#include "job/path_helpers.h"
#include "job/transfer_rows.h"
#include "platform/agent_view.h"
#include "platform/application.h"
#include "platform/text.h"
#include "platform/transfer_log.h"
#include "remote/session.h"

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>

namespace job {

void Driver::ChangeDirectory(const std::string& directory)
{
    state_.RemoteDirectory = directory;
    dirs_.change(directory);
}

void Driver::PlaceRows(std::size_t from)
{
    for (std::size_t row = from; row < list_.RemoteFiles.size(); ++row) {
        rowDirs_.push_back(dirs_.current());
        dirs_.rowAdded();
    }
}

void Driver::AddDownloadEntry(bool ascii, const std::string& file, const std::string& dest)
{
    std::string name = file;
    if (file.find('/') != std::string::npos) {
        const RemotePath split = SplitRemotePath(file);
        ChangeDirectory(split.directory);
        name = split.name;
    }
    // The client selects the listed plain files that match the name as
    // a mask (a wildcard mask by its own rules on the whole listing).
    const std::string mode = ascii ? "1" : "0";
    if (IsWildcard(file)) {
        session_.ListRemote(name);
        const auto& names = session_.ListedFileNames();
        const auto& sizes = session_.ListedFileSizes();
        for (std::size_t j = 0; j < names.size(); ++j) {
            if (!IsUsableName(names[j])) {
                RefuseName(names[j]);
                continue;
            }
            const std::string local = DownloadTarget(dest, names[j]);
            if (!FirstRowOf(DownloadSource(names[j]), local, names[j], Direction::Download))
                continue;
            AppendDownloadRow(list_, mode, names[j], local, sizes.at(j));
            PlaceRows(list_.RemoteFiles.size() - 1);
            rowListings_.push_back(ListedFile{names[j], sizes.at(j), session_.ListedFileDates().at(j)});
            ctx_.log.WriteLog("Debug: " + names[j] + " (" + sizes.at(j) + ")  " + local);
        }
        return;
    }

    if (!IsUsableName(name)) {
        RefuseName(name);
        return;
    }
    const std::string local = DownloadTarget(dest, name);
    if (!FirstRowOf(DownloadSource(name), local, name, Direction::Download))
        return;
    const auto listed = ListOne(name);
    // A name the listing did not return still gets a row with a size of
    // its own, so that the five lists stay aligned; its attempts then
    // report what the server says about the file.
    AppendDownloadRow(list_, mode, name, local, listed ? listed->size : kUnlistedSize);
    PlaceRows(list_.RemoteFiles.size() - 1);
    rowListings_.push_back(listed);
    if (listed)
        ctx_.log.WriteLog("Debug: " + listed->name + " (" + listed->size + ")  " + local);
}

std::optional<ListedFile> Driver::ListOne(const std::string& name)
{
    if (!List(name))
        return std::nullopt;
    const auto listed = FindListedEntry(session_.ListedFileNames(), name);
    return listed ? std::optional(Listed(*listed)) : std::nullopt;
}

std::optional<ListedFile> Driver::FindInFolder(const std::string& name)
{
    if (name.find('.') != std::string::npos && name.find_first_of("*?;") == std::string::npos)
        return ListOne(name);
    if (!List(""))
        return std::nullopt;
    const auto& names = session_.ListedFileNames();
    const auto at = std::find(names.begin(), names.end(), name);
    return at == names.end() ? std::nullopt
                             : std::optional(Listed(static_cast<std::size_t>(at - names.begin())));
}

bool Driver::List(const std::string& mask)
{
    try {
        session_.ListRemote(mask);
    } catch (const std::exception& e) {
        if (session_.IsNotListed(e))
            return false;
        throw;
    }
    return true;
}

ListedFile Driver::Listed(std::size_t entry) const
{
    return ListedFile{session_.ListedFileNames().at(entry), session_.ListedFileSizes().at(entry),
                      session_.ListedFileDates().at(entry)};
}

void Driver::RefuseName(const std::string& name)
{
    ctx_.log.WriteLog(Prefix(Direction::Download) + "Name refused, not a file name in the destination folder  " +
                      name);
}

void Driver::AddUploadEntry(bool ascii, const std::string& file, const std::string& dest)
{
    const std::size_t from = list_.RemoteFiles.size();
    if (IsWildcard(file)) {
        if (!dest.empty())
            ChangeDirectory(dest);
        ExpandLocalPattern(file, dest, ascii, list_, ctx_.log,
                           [this](const std::string& local, const std::string& remote) {
                               return FirstRowOf(UploadSource(local), remote, local, Direction::Upload);
                           });
        PlaceRows(from);
        return;
    }
    // Measured before the change of directory, as the row is its
    // entry's first step; the row lies in the directory its entry names.
    const std::int64_t size = LocalFileSize(file);
    if (!dest.empty())
        ChangeDirectory(dest);
    const std::string remote = LastPathComponent(file);
    if (!FirstRowOf(UploadSource(file), remote, file, Direction::Upload))
        return;
    AppendUploadRow(list_, ascii ? "1" : "0", file, size, remote);
    PlaceRows(from);
}

std::string Driver::DownloadSource(const std::string& remote) const
{
    return std::to_string(dirs_.current()) + "/" + remote;
}

std::string Driver::UploadSource(const std::string& local) const
{
    struct stat st {};
    // A file that cannot be read is measured, and reported, as usual.
    if (::stat(local.c_str(), &st) != 0)
        return "?" + local;
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

bool Driver::FirstRowOf(const std::string& source, const std::string& target, const std::string& shown,
                    Direction direction)
{
    // A job either moves its files (a source read once is gone) or copies
    // them (a source may go to several places, each once): only the set
    // its rule asks is kept, so each row holds one entry.
    bool added = false;
    if (state_.RemoveSource) {
        added = movedSources_.insert(source).second;
    } else {
        const std::string where = direction == Direction::Download
                                      ? std::filesystem::path(target).lexically_normal().string()
                                      : std::to_string(dirs_.current()) + "/" + target;
        added = movedPairs_.insert(source + "|" + where).second;
    }
    if (!added)
        ctx_.log.WriteLog(Prefix(direction) + "Same file as an earlier row, skipped  " + shown);
    return added;
}

} // namespace job
