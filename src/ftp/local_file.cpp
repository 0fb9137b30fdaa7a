/*
 * Wraps one POSIX descriptor for a transfer and turns failed system calls into
 * platform::FileError. The constructor opens the file or throws; the other members then work on
 * that descriptor until close or the destructor gives it up. ProbeDownloadTarget needs no open
 * file and works on the path alone.
 */
#include "ftp/local_file.h"

#include "platform/file_error.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ftp {

namespace {

int Flags(LocalFile::Mode mode)
{
    switch (mode) {
    case LocalFile::Mode::Read:
        return O_RDONLY;
    case LocalFile::Mode::CreateTruncate:
        return O_WRONLY | O_CREAT | O_TRUNC;
    case LocalFile::Mode::Append:
        // Without O_CREAT a missing file fails with ENOENT.
        return O_WRONLY | O_APPEND;
    }
    return O_RDONLY;
}

} // namespace

LocalFile::LocalFile(const std::string& path, Mode mode)
{
    do {
        fd_ = ::open(path.c_str(), Flags(mode) | O_CLOEXEC, 0666);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0)
        throw platform::FileError(errno);
    struct stat st {};
    // A directory can be opened for reading, so it is caught here. A constructor that throws runs
    // no destructor, hence the explicit close.
    if (::fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd_);
        fd_ = -1;
        throw platform::FileError(EISDIR);
    }
}

LocalFile::~LocalFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

std::int64_t LocalFile::size() const
{
    struct stat st {};
    if (::fstat(fd_, &st) != 0)
        throw platform::FileError(errno);
    return static_cast<std::int64_t>(st.st_size);
}

void LocalFile::seek(std::int64_t offset)
{
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0)
        throw platform::FileError(errno);
}

std::size_t LocalFile::read(char* buffer, std::size_t n)
{
    for (;;) {
        const ssize_t got = ::read(fd_, buffer, n);
        if (got >= 0)
            return static_cast<std::size_t>(got);
        if (errno != EINTR)
            throw platform::FileError(errno);
    }
}

void LocalFile::writeAll(const char* data, std::size_t n)
{
    while (n > 0) {
        // write may take fewer bytes than offered: if it takes 6 of 10, the next round offers the
        // other 4 from data + 6. An error can thus follow a partly written block.
        const ssize_t put = ::write(fd_, data, n);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            throw platform::FileError(errno);
        }
        data += put;
        n -= static_cast<std::size_t>(put);
    }
}

void LocalFile::close()
{
    if (fd_ < 0)
        return;
    const int fd = fd_;
    // Cleared first, so that the destructor does not close the same number again, even when this
    // throws.
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR)
        throw platform::FileError(errno);
}

std::int64_t ProbeDownloadTarget(const std::string& path, LocalFile::Mode mode)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            throw platform::FileError(EISDIR);
        // AT_EACCESS checks with the effective user and group, as opening the file would.
        if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
            throw platform::FileError(errno);
        return static_cast<std::int64_t>(st.st_size);
    }
    if (errno != ENOENT || mode != LocalFile::Mode::CreateTruncate)
        throw platform::FileError(errno);
    // A new file: its folder must let it be created.
    const auto cut = path.find_last_of('/');
    // "a.txt" gives ".", "/a.txt" gives "/" and "/tmp/a.txt" gives "/tmp".
    const std::string folder = cut == std::string::npos ? "." : cut == 0 ? "/" : path.substr(0, cut);
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        throw platform::FileError(errno);
    return 0;
}

std::string LastComponent(const std::string& path)
{
    const auto cut = path.find_last_of("/\\:");
    // A path that ends in a separator gives an empty string.
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

} // namespace ftp
