#include "platform/file_io.h"

#include "platform/file_error.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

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
