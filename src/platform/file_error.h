#pragma once

#include <stdexcept>
#include <string>

namespace platform {

// The platform's file/input-output error. Its message is one of the fixed
// texts ("File not found", "File access denied", ...) chosen from errno.
class FileError : public std::runtime_error {
public:
    explicit FileError(int errnoValue);
    int errorNumber() const { return errno_; }

private:
    int errno_;
};

std::string FileErrorText(int errnoValue);

} // namespace platform
