/*
 * Wraps the POSIX calls that open, write and delete files. The RegularFile functions look at the
 * file type first and report refusal through errno or false, while appending opens its path
 * directly and turns an errno into a FileError.
 */
#include "platform/file_io.h"

#include "platform/file_error.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// 0 when st describes a regular file, else the errno that says why not.
int notRegularError(const struct stat& st)
{
    if (S_ISREG(st.st_mode))
        return 0;
    return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
}

} // namespace

bool IsRegularFile(const std::string& path)
{
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int OpenRegularFile(const std::string& path, int flags, mode_t mode)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (const int error = notRegularError(st)) {
            errno = error;
            return -1;
        }
    } else if (errno != ENOENT || !(flags & O_CREAT)) {
        return -1;
    }
    // If the path was swapped after the stat, O_NONBLOCK keeps a FIFO from holding up the open,
    // and O_NOCTTY keeps a terminal from becoming the controlling one.
    const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    if (fd < 0)
        return -1;
    int error = ::fstat(fd, &st) == 0 ? notRegularError(st) : errno;
    if (error == 0 && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        error = errno;
    if (error != 0) {
        ::close(fd);
        // close() may change errno, so the saved value is put back after it.
        errno = error;
        return -1;
    }
    return fd;
}

bool RemoveRegularFile(const std::string& path)
{
    return IsRegularFile(path) && ::unlink(path.c_str()) == 0;
}

int WriteAll(int fd, const char* data, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        // After a short write the loop sends the rest: with 60 of 100 bytes written, 40 follow
        // from data + 60.
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

void AppendToFile(const std::string& path, const std::string& data)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        throw FileError(errno);
    int error = WriteAll(fd, data.data(), data.size());
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0)
        throw FileError(error);
}

} // namespace platform
