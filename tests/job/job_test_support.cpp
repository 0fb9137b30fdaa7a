/*
 * Builds job files, checks logs, makes test data and sets up two kinds of trouble: an FTP server
 * that breaks transfers and a file that cannot be deleted. A JobSpec collects sections in memory,
 * WriteJob puts its text on disk with a hard link, and FinishedOf reads the result back. Log text
 * goes through SplitLines first, and LinesInOrder and CountLines then share one matcher. The
 * server and the immutable flag are tied to object lifetime, so their destructors undo them.
 */
#include "job_test_support.h"

#include "platform/ini_file.h"
#include "support/agent_sandbox.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcessEnvironment>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <stdexcept>

namespace jobtest {

// A final line end adds no empty entry, while blank lines in between are kept: "a\r\n\nb\n" gives
// "a", "" and "b". A last line without an end still counts.
std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t end = text.find('\n', from);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(from, end - from);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        from = end + 1;
    }
    return lines;
}

// --- JobSpec ------------------------------------------------------------------

JobSpec& JobSpec::set(const std::string& section, const std::string& key, const std::string& value)
{
    // A known section gets the pair appended, whatever the order of calls, so its header is
    // written once. Keys are not compared: setting the same key twice writes two lines.
    for (auto& [name, values] : sections_) {
        if (name == section) {
            values.emplace_back(key, value);
            return *this;
        }
    }
    sections_.push_back({section, {{key, value}}});
    return *this;
}

JobSpec& JobSpec::server(const std::string& host, int port, const std::string& user, const std::string& password)
{
    return set("FTP", "Host", host)
        .set("FTP", "Port", std::to_string(port))
        .set("FTP", "UserID", user)
        .set("FTP", "Password", password);
}

JobSpec& JobSpec::entry(int n, const std::string& file, const std::string& dest, bool ascii)
{
    const std::string number = std::to_string(n);
    return set("Files", "TransType" + number, ascii ? "1" : "0")
        .set("Files", "File" + number, file)
        .set("Files", "Dest" + number, dest);
}

std::string JobSpec::text() const
{
    std::string text;
    for (const auto& [name, values] : sections_) {
        text += "[" + name + "]\r\n";
        for (const auto& [key, value] : values)
            text += key + "=" + value + "\r\n";
    }
    return text;
}

void WriteJob(const std::string& jobPath, const std::string& linkPath, const JobSpec& job)
{
    // The file must exist before it can be linked, and link() fails if the link path is taken, so
    // a leftover link from an earlier write goes first. Both names then share one inode: changes
    // made in place show through the link, but a file renamed over the job path would not.
    WriteFile(jobPath, job.text());
    ::unlink(linkPath.c_str());
    if (::link(jobPath.c_str(), linkPath.c_str()) != 0)
        throw std::runtime_error("cannot link the job file");
}

std::optional<std::string> FinishedOf(const std::string& jobPath)
{
    const platform::IniFile job(jobPath);
    // Keeps a missing key (nullopt) apart from a key that is present with an empty value.
    if (!job.ValueExists("FTP", "Finished"))
        return std::nullopt;
    return job.ReadString("FTP", "Finished", "");
}

// --- log checks ---------------------------------------------------------------

namespace {
bool LineMatches(const std::string& line, const std::string& expected)
{
    // The leading star is tested first, so in "*abc*" the last star is a literal character. A lone
    // "*" leaves an empty tail and matches every line. The size check keeps the unsigned
    // subtraction from wrapping on lines shorter than the tail.
    if (!expected.empty() && expected.front() == '*') {
        const std::string tail = expected.substr(1);
        return line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
    }
    if (!expected.empty() && expected.back() == '*')
        return line.compare(0, expected.size() - 1, expected, 0, expected.size() - 1) == 0;
    return line == expected;
}
} // namespace

::testing::AssertionResult LinesInOrder(const std::vector<std::string>& lines,
                                        const std::vector<std::string>& expected)
{
    // The position only moves forward and steps past each match, so one line cannot satisfy two
    // expectations; the same text listed twice needs two lines.
    std::size_t at = 0;
    for (const std::string& want : expected) {
        while (at < lines.size() && !LineMatches(lines[at], want))
            ++at;
        if (at == lines.size()) {
            std::string log;
            for (const auto& line : lines)
                log += "  " + line + "\n";
            return ::testing::AssertionFailure() << "missing, or out of order: \"" << want << "\"\nlog:\n" << log;
        }
        ++at;
    }
    return ::testing::AssertionSuccess();
}

std::size_t CountLines(const std::vector<std::string>& lines, const std::string& expected)
{
    std::size_t count = 0;
    for (const auto& line : lines)
        count += LineMatches(line, expected) ? 1 : 0;
    return count;
}

bool AnyLineContains(const std::vector<std::string>& lines, const std::string& text)
{
    for (const auto& line : lines)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

// --- data and files -----------------------------------------------------------

std::string WithCrLf(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Looks back in the input, not the output, so an existing CR LF stays as it is: "a\nb\r\n"
        // becomes "a\r\nb\r\n".
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            out += '\r';
        out += text[i];
    }
    return out;
}

std::string TextData(std::size_t size)
{
    std::string text;
    for (int line = 0; text.size() < size; ++line)
        text += "line " + std::to_string(line) + " of a text file that the server may convert\n";
    // The loop stops at or beyond the size, so this cut may leave the last line incomplete and
    // without its LF.
    text.resize(size);
    return text;
}

std::string BinaryData(std::size_t size, unsigned seed)
{
    std::string data(size, '\0');
    // Unsigned arithmetic wraps by definition, so the same size and seed give the same bytes on
    // each run, and tests can build the expected content again.
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        // Every seventh byte is a line-end character: CR at 0, 21 and 42, LF at 7, 14, 28 and 35.
        // An ASCII conversion slipped into a binary transfer would therefore change the data.
        // Other bytes take the generator's top eight bits, which vary better than its low ones.
        data[i] = static_cast<char>(i % 7 == 0 ? (i % 3 == 0 ? '\r' : '\n') : (x >> 24));
    }
    return data;
}

std::string MakeFolder(const std::string& path)
{
    QDir().mkpath(QString::fromStdString(path));
    return path;
}

std::string ReadFile(const std::string& path)
{
    return testsupport::ReadFileBytes(QString::fromStdString(path));
}

void WriteFile(const std::string& path, const std::string& data)
{
    testsupport::WriteFileBytes(QString::fromStdString(path), data);
}

bool Exists(const std::string& path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

// --- FaultyPyFtpd -------------------------------------------------------------

FaultyPyFtpd::FaultyPyFtpd(const std::vector<TransferBreak>& breaks)
{
    if (!dir_.isValid())
        throw std::runtime_error("no temporary folder for the FTP server");
    QDir().mkpath(dir_.filePath("root"));
    // The -u switch turns off Python's output buffering, so the READY line reaches the pipe at
    // once instead of waiting in a buffer while the loop below polls.
    QStringList arguments{"-u", QStringLiteral(JOB_TESTS_DIR "/faulty_pyftpd.py"), "--root",
                          dir_.filePath("root"), "--user", QString::fromStdString(user())};
    // A break of 500 bytes in a download of f.bin is passed as "RETR:f.bin:500".
    for (const auto& b : breaks)
        arguments << "--break" << QString::fromStdString(b.command + ":" + b.name + ":" + std::to_string(b.bytes));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("FTP_TEST_PASSWORD", QString::fromStdString(password()));
    process_.setProcessEnvironment(env);
    process_.setStandardErrorFile(dir_.filePath("server.err"));
    process_.start("/usr/bin/python3", arguments);
    QByteArray output;
    QElapsedTimer clock;
    clock.start();
    // Output may come in pieces, so it is collected until a full line is there. The loop also ends
    // after 30 seconds or when the process has exited, which the READY check then reports along
    // with the server's error file.
    while (!output.contains('\n') && clock.elapsed() < 30000 && process_.state() != QProcess::NotRunning) {
        process_.waitForReadyRead(200);
        output += process_.readAllStandardOutput();
    }
    if (!output.startsWith("READY "))
        throw std::runtime_error("pyftpdlib did not start: " + output.toStdString() + " " +
                                 ReadFile(dir_.filePath("server.err").toStdString()));
    // Skips the six characters of "READY ", so "READY 2121\n" gives port 2121.
    port_ = output.mid(6).trimmed().toInt();
}

FaultyPyFtpd::~FaultyPyFtpd()
{
    // Asks first and kills after five seconds. Waiting matters because the temporary folder is
    // removed right after this body, when the members are destroyed.
    process_.terminate();
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

std::string FaultyPyFtpd::rootPath(const std::string& relative) const
{
    return dir_.filePath("root/" + QString::fromStdString(relative)).toStdString();
}

// --- ImmutableFile ------------------------------------------------------------

namespace {
bool SetImmutable(const std::string& path, bool on)
{
    // Opened read-only because an immutable file refuses to be opened for writing, which would
    // make clearing the flag impossible.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    // The set call replaces the whole flag word, so the current flags are read first and just the
    // one bit is changed. Either call fails where the file system lacks support, and setting the
    // bit also needs privilege; the result is then false.
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}
} // namespace

// set_ is initialised from path_, so path_ must stay declared before it in the class.
ImmutableFile::ImmutableFile(std::string path) : path_(std::move(path)), set_(SetImmutable(path_, true)) {}

ImmutableFile::~ImmutableFile()
{
    // Without this step the file could not be removed later, for instance when its temporary
    // folder is cleaned up.
    if (set_)
        SetImmutable(path_, false);
}

} // namespace jobtest
