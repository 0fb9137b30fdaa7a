#pragma once

#include <string>

namespace platform {

// Writes all of data to the descriptor; returns 0 or the errno of the failure.
int WriteAll(int fd, const char* data, std::size_t size);

// Opens path for appending (creating it, readable by others), writes data
// in one go and closes it again; raises FileError on any failure.
void AppendToFile(const std::string& path, const std::string& data);

} // namespace platform
