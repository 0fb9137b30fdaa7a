#pragma once

#include <string>

#include <sys/types.h>

namespace platform {

// Whether path names a regular file, directly or through symbolic links.
bool IsRegularFile(const std::string& path);

// Opens path (flags as for open(2)) only when it names a regular file,
// directly or through links: a path that is something else (a folder, a
// FIFO, a device, a link loop) is never opened. It is checked first, opened
// without blocking, and checked again on the opened descriptor, so that a
// swap in between can neither block nor be read. With O_CREAT a missing
// file is created with mode. Returns the descriptor (close-on-exec, no
// longer non-blocking), or -1 with errno set (EINVAL for a path that is not
// a regular file, EISDIR for a folder).
int OpenRegularFile(const std::string& path, int flags, mode_t mode = 0);

// Deletes the directory entry at path when it names a regular file (a link
// to one is itself deleted, its target stays); anything else, or nothing
// there, is left alone. Returns whether an entry was deleted.
bool RemoveRegularFile(const std::string& path);

// Writes all of data to the descriptor; returns 0 or the errno of the failure.
int WriteAll(int fd, const char* data, std::size_t size);

// Opens path for appending (creating it, readable by others), writes data
// in one go and closes it again; raises FileError on any failure.
void AppendToFile(const std::string& path, const std::string& data);

} // namespace platform
