#pragma once

// What the job tests share, in-process and end-to-end: job files, ordered
// checks of log lines, test data and files, a pyftpdlib server with one
// injected fault, and files nobody can delete.

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace jobtest {

// Lines ended by LF or CR LF, without their ends.
std::vector<std::string> SplitLines(const std::string& text);

// A job file: sections of key=value lines, written in the order given.
class JobSpec {
public:
    JobSpec& set(const std::string& section, const std::string& key, const std::string& value);
    // The FTP section's connection keys.
    JobSpec& server(const std::string& host, int port, const std::string& user, const std::string& password);
    // Files: TransType<n>, File<n>, Dest<n>.
    JobSpec& entry(int n, const std::string& file, const std::string& dest, bool ascii = false);
    std::string text() const;

private:
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> sections_;
};

// Writes the job file, and a hard link to it (linkPath) that outlives a
// deletion of the job file.
void WriteJob(const std::string& jobPath, const std::string& linkPath, const JobSpec& job);
// FTP Finished as the job file at that path holds it.
std::optional<std::string> FinishedOf(const std::string& jobPath);

// Checks that each expected line occurs in order (other lines may come in
// between). An expectation that starts with '*' matches a line that ends
// with the rest (a timed line), one that ends with '*' a line that begins
// with the rest; any other must equal the line.
::testing::AssertionResult LinesInOrder(const std::vector<std::string>& lines,
                                        const std::vector<std::string>& expected);
// Number of lines that match the expectation (as in LinesInOrder).
std::size_t CountLines(const std::vector<std::string>& lines, const std::string& expected);
bool AnyLineContains(const std::vector<std::string>& lines, const std::string& text);

// The text with every bare LF turned into CR LF: what a server sends of a
// Unix text file in ASCII mode.
std::string WithCrLf(const std::string& text);
// Bytes of every value from 0 to 255, CR and LF included, repeated.
std::string BinaryData(std::size_t size, unsigned seed = 1);
// Lines of text ("line <n> of a text file ...") cut to the size.
std::string TextData(std::size_t size);

// Creates the folder (and those above it) and returns its path.
std::string MakeFolder(const std::string& path);
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& data);
bool Exists(const std::string& path);

// pyftpdlib with one fault: the first transfer of each file named in breaks
// (by command and file name) carries only the given number of bytes, then
// ends with 426.
struct TransferBreak {
    std::string command; // RETR, STOR or APPE
    std::string name;
    long long bytes = 0;
};
class FaultyPyFtpd {
public:
    explicit FaultyPyFtpd(const std::vector<TransferBreak>& breaks);
    ~FaultyPyFtpd();
    FaultyPyFtpd(const FaultyPyFtpd&) = delete;
    FaultyPyFtpd& operator=(const FaultyPyFtpd&) = delete;

    int port() const { return port_; }
    std::string host() const { return "127.0.0.1"; }
    std::string user() const { return "agent"; }
    std::string password() const { return "pw-faulty-9"; }
    std::string rootPath(const std::string& relative) const;

private:
    QTemporaryDir dir_;
    QProcess process_;
    int port_ = 0;
};

// Marks a file immutable (the file system's flag), so that nobody, root
// included, can delete or change it; the flag is cleared again by the
// destructor. available() is false where the file system has no such flag.
class ImmutableFile {
public:
    explicit ImmutableFile(std::string path);
    ~ImmutableFile();
    ImmutableFile(const ImmutableFile&) = delete;
    ImmutableFile& operator=(const ImmutableFile&) = delete;
    bool available() const { return set_; }

private:
    std::string path_;
    bool set_ = false;
};

} // namespace jobtest
