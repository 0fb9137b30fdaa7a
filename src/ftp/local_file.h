#pragma once

// LocalFile: a local file of a transfer, open for one operation and closed when the object goes.
//
// Errors are platform::FileError with the platform's texts.

#include <cstddef>
#include <cstdint>
#include <string>

namespace ftp {

class LocalFile {
public:
    enum class Mode {
        Read,          // existing file, reading only
        CreateTruncate, // created, or emptied when it exists; writing
        Append,        // existing file, writing at its end
    };

    LocalFile(const std::string& path, Mode mode);
    ~LocalFile();
    LocalFile(const LocalFile&) = delete;
    LocalFile& operator=(const LocalFile&) = delete;

    std::int64_t size() const;
    void seek(std::int64_t offset);
    // Reads up to n bytes; 0 at the end of the file.
    std::size_t read(char* buffer, std::size_t n);
    void writeAll(const char* data, std::size_t n);
    // Closes now and reports a failed close (delayed write errors).
    void close();

private:
    int fd_ = -1;
};

// Looks at the file a download is to write, without creating, opening or
// changing anything: throws the file error that opening it in the mode
// (CreateTruncate or Append) would give for a missing file or folder, a
// folder in its place or a missing write permission. Returns the size of
// the file, 0 when it does not exist yet.
std::int64_t ProbeDownloadTarget(const std::string& path, LocalFile::Mode mode);

// The last component of a path ("/", "\\" and ":" separate components).
std::string LastComponent(const std::string& path);

} // namespace ftp
