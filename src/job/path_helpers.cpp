#include "job/path_helpers.h"

#include "job/transfer_rows.h"
#include "platform/file_error.h"
#include "platform/text.h"
#include "platform/transfer_log.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace job {

namespace {

char upper(char c)
{
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

// The platform's file search: a name without a dot also matches as if it
// ended with one, so "*.*" finds every file and "*." the names without an
// extension.
bool matchesLocalPattern(std::string_view pattern, const std::string& name)
{
    if (platform::MatchesMask(name, pattern))
        return true;
    return name.find('.') == std::string::npos && platform::MatchesMask(name + ".", pattern);
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// Names of the plain files of a folder that the search finds: regular files
// (also through a symbolic link), no dot-files, sorted so that the rows come
// in a stable order.
std::vector<std::string> findPlainFiles(const std::string& folder, std::string_view pattern)
{
    std::vector<std::string> names;
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.empty() ? "." : folder.c_str()));
    if (!dir)
        return names;
    const int dirFd = ::dirfd(dir.get());
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name.empty() || name.front() == '.')
            continue;
        if (!matchesLocalPattern(pattern, name))
            continue;
        struct stat st {};
        if (::fstatat(dirFd, name.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode))
            continue;
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

void ExpandLocalPattern(const std::string& pattern, const std::string& dest, bool ascii,
                        platform::TransferList& list, platform::TransferLog& log,
                        const std::function<bool(const std::string& localPath, const std::string& remoteName)>& keep)
{
    const std::size_t slash = pattern.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : pattern.substr(0, slash + 1);
    const std::string_view namePattern = std::string_view(pattern).substr(folder.size());

    for (const std::string& name : findPlainFiles(folder, namePattern)) {
        const std::string localPath = folder + name;
        const std::string remoteName = LastPathComponent(name);
        if (keep && !keep(localPath, remoteName))
            continue;
        // Measured before anything is appended, so that a file that cannot be
        // opened leaves the four lists aligned.
        const std::int64_t size = LocalFileSize(localPath);
        AppendUploadRow(list, ascii ? "1" : "0", localPath, size, remoteName);
        log.WriteLog("Debug: " + localPath + "  " + dest + "/" + remoteName);
    }
}

std::int64_t LocalFileSize(const std::string& path)
{
    // Reading only: a read-only file is measured and sent like any other.
    // O_NONBLOCK keeps a named pipe from blocking the open; it is refused below.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        throw platform::FileError(errno);
    struct stat st {};
    const int statResult = ::fstat(fd, &st);
    const int statErrno = errno;
    ::close(fd);
    if (statResult != 0)
        throw platform::FileError(statErrno);
    if (S_ISDIR(st.st_mode))
        throw platform::FileError(EISDIR);
    if (!S_ISREG(st.st_mode))
        throw platform::FileError(EACCES);
    return static_cast<std::int64_t>(st.st_size);
}

std::string LastPathComponent(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

RemotePath SplitRemotePath(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return RemotePath{std::string(), path};
    // The directory drops the separator that ends it, unless that is the
    // root's own one or follows another separator.
    std::size_t k = slash + 1;
    if (k > 1 && path[k - 2] != '/')
        --k;
    return RemotePath{path.substr(0, k), path.substr(slash + 1)};
}

std::string ReplaceAllNoCase(const std::string& text, const std::string& pattern,
                             const std::string& replacement)
{
    if (pattern.empty())
        return text;
    std::string upperText(text.size(), '\0');
    std::transform(text.begin(), text.end(), upperText.begin(), upper);
    std::string upperPattern(pattern.size(), '\0');
    std::transform(pattern.begin(), pattern.end(), upperPattern.begin(), upper);

    std::string result;
    result.reserve(text.size());
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = upperText.find(upperPattern, from);
        if (at == std::string::npos)
            break;
        result.append(text, from, at - from);
        result += replacement;
        from = at + pattern.size();
    }
    result.append(text, from, std::string::npos);
    return result;
}

} // namespace job
