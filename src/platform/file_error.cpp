/*
 * Folds errno values into a few fixed messages and carries the message together with the number in
 * an exception.
 */
#include "platform/file_error.h"

#include <cerrno>

namespace platform {

std::string FileErrorText(int errnoValue)
{
    switch (errnoValue) {
    case ENOENT:
        return "File not found";
    case ENOTDIR:
        return "Path not found";
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
    case EBUSY:
        return "File access denied";
    case EMFILE:
    case ENFILE:
        return "Too many open files";
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return "Disk full";
    case ENAMETOOLONG:
    case EINVAL:
    case EILSEQ:
        return "Invalid filename";
    default:
        // An errno outside the groups above keeps its number in the text: EIO, which is 5 on
        // Linux, gives "I/O error 5".
        return "I/O error " + std::to_string(errnoValue);
    }
}

FileError::FileError(int errnoValue) : std::runtime_error(FileErrorText(errnoValue)), errno_(errnoValue) {}

} // namespace platform
