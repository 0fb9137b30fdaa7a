/*
 * Pins down how job paths, listed names and masks become rows of a transfer list. The first tests
 * are tables of plain input and expected output for string helpers that touch no disk. The later
 * ones use a fixture with one temporary folder for the files under test and another for the log,
 * so a broad mask does not pick up the log. ExpandLocalPattern is given that log and a
 * TransferList, and the tests read back both: the list's columns, matched by index, and the log's
 * lines.
 */
#include "job/path_helpers.h"
#include "job/transfer_rows.h"
#include "platform/file_error.h"
#include "platform/run_state.h"
#include "platform/transfer_log.h"
#include "support/agent_sandbox.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

struct TextCase {
    std::string input;
    std::string expected;
};

// On Linux only '/' separates; '\' and ':' are characters of a name.
TEST(PathHelpers, LastPathComponentIsTheTextAfterTheLastSlash)
{
    // The cut is at the last '/': "a\\b/c:d" has its only one at index 3, so "c:d" remains, colon
    // included. A text that ends in '/' yields an empty name, so a caller has to expect one even
    // for input that is not empty.
    const TextCase cases[] = {
        {"/pub/a.txt", "a.txt"},
        {"C:\\Out\\b.csv", "C:\\Out\\b.csv"},
        {"a.txt", "a.txt"},
        {"x:y", "x:y"},
        {"ends:", "ends:"},
        {"/out/export-2026-12-16T10:00.csv", "export-2026-12-16T10:00.csv"},
        {"dir/", ""},
        {"", ""},
        {"a\\b/c:d", "c:d"},
        {"../x", "x"},
        {"a\\..\\b", "a\\..\\b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(job::LastPathComponent(c.input), c.expected) << c.input;
}

TEST(PathHelpers, SplitRemotePathKeepsTheRootAndDropsTheLastSeparator)
{
    struct Case {
        std::string path, directory, name;
    };
    // An empty directory means that the path had no '/' at all, which is why "/report.txt" keeps
    // "/" as its directory: dropping that separator would make it look like "noslash". In "a//b"
    // the directory part is "a//" and stays as it is, while the single separator of "a/b/c.txt"
    // goes.
    const Case cases[] = {
        {"a/b/c.txt", "a/b", "c.txt"},
        {"/report.txt", "/", "report.txt"},
        {"/outgoing/*.txt", "/outgoing", "*.txt"},
        {"logs/day?.log", "logs", "day?.log"},
        {"/a/b/", "/a/b", ""},
        {"a//b", "a//", "b"},
        {"noslash", "", "noslash"},
        {"dir\\sub/x", "dir\\sub", "x"},
        {"a\\b", "", "a\\b"},
        {"/pub/export-10:00.csv", "/pub", "export-10:00.csv"},
        {"x:/y", "x:", "y"},
        {"/pub/ends:", "/pub", "ends:"},
    };
    for (const auto& c : cases) {
        const job::RemotePath split = job::SplitRemotePath(c.path);
        EXPECT_EQ(split.directory, c.directory) << c.path;
        EXPECT_EQ(split.name, c.name) << c.path;
    }
}

TEST(PathHelpers, ReplaceAllNoCaseIgnoresCaseAndNeverRevisitsItsReplacement)
{
    struct Case {
        std::string text, pattern, replacement, expected;
    };
    // The search goes on after the text it has matched. In "aaa" the pattern "aa" matches at 0,
    // the next look starts at 2, and the single "a" left over gives "ba". An empty pattern leaves
    // the text alone, since it would otherwise match at each position.
    const Case cases[] = {
        {"A/b/C", "/", "\\", "A\\b\\C"},
        {"Xax", "x", "y", "yay"},
        {"abc", "", "z", "abc"},
        {"", "a", "b", ""},
        // A replacement that contains the pattern ends all the same.
        {"aXa", "a", "AA", "AAXAA"},
        {"abab", "AB", "abab", "abababab"},
        {"xyzXYZ", "yz", "", "xX"},
        {"aaa", "aa", "b", "ba"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(job::ReplaceAllNoCase(c.text, c.pattern, c.replacement), c.expected)
            << c.text << " / " << c.pattern << " / " << c.replacement;
}

// A listed name is taken whole; one that could not be a file right inside
// the destination folder gets no row.
TEST(TransferRows, ListedNamesAreTakenWholeOrRefused)
{
    // What rules a name out is being empty, "." or "..", or containing '/' or a NUL byte. The two
    // names with a NUL are built with an explicit length, because construction from the bare
    // literal would stop at the NUL and test "a" and ".." instead.
    const struct {
        std::string name;
        bool usable;
    } cases[] = {
        {"report.txt", true},
        {"export-2026-12-16T10:00.csv", true},
        {"siteA\\report.txt", true},
        {"ends:", true},
        {"c:evil", true},
        {"..\\..\\evil", true}, // one name: no separator on Linux
        {" lead.txt", true},
        {"...", true},
        {"", false},
        {".", false},
        {"..", false},
        {"../x", false},
        {"/etc/passwd", false},
        {"sub/dir/../../up", false},
        {"dir/", false},
        {std::string("a\0b", 3), false},
        {std::string("..\0x", 4), false}, // the system would read "/in/.."
    };
    for (const auto& c : cases) {
        EXPECT_EQ(job::IsUsableName(c.name), c.usable) << c.name;
        // The target is asked for only when the name was accepted. It is then a plain join with
        // one '/', with no character replaced: "ends:" becomes "/in/ends:".
        if (c.usable) {
            EXPECT_EQ(job::DownloadTarget("/in", c.name), "/in/" + c.name);
        }
    }
}

TEST(TransferRows, FindListedEntryPrefersTheExactName)
{
    using Names = std::vector<std::string>;
    struct Case {
        Names names;
        std::string name;
        std::optional<std::size_t> expected;
    };
    // The result is an index into the names, and no value means that the list was empty. The last
    // row has neither an exact nor a case-blind match and still yields 0, so a caller must not
    // read an index as proof that the names agree.
    const Case cases[] = {
        {{}, "a.bin", std::nullopt},
        {{"a.bin"}, "a.bin", 0},
        {{"A.BIN"}, "a.bin", 0},               // a case-blind server's answer
        {{"A.BIN", "a.bin"}, "a.bin", 1},      // the exact one, not the first
        {{"A.BIN", "a.Bin"}, "a.bin", 0},      // no exact one: the first
        {{"b.bin", "c.bin"}, "a.bin", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(job::FindListedEntry(c.names, c.name), c.expected) << c.name << " in " << c.names.size();
}

TEST(TransferRows, SizeTextsAreSixtyFourBitWholeNumbers)
{
    // 2147483648 is one more than a signed 32-bit integer can hold, and 5368709120 is 5 * 1024^3;
    // both would be cut short by a 32-bit conversion.
    EXPECT_EQ(job::IntegerValue("0"), 0);
    EXPECT_EQ(job::IntegerValue("2147483648"), 2147483648LL);
    EXPECT_EQ(job::IntegerValue("5368709120"), 5368709120LL);
    EXPECT_EQ(job::SizeOrOne("5368709120"), 5368709120LL);
    for (const std::string bad : {"", "abc", "12 ", "1.5", "0x10"}) {
        // The same bad text has two outcomes: SizeOrOne falls back to 1, while IntegerValue throws
        // with the text quoted. A trailing space, a fraction and a hexadecimal prefix all count as
        // bad, so a number at the start is not enough.
        EXPECT_EQ(job::SizeOrOne(bad), 1) << bad;
        try {
            job::IntegerValue(bad);
            ADD_FAILURE() << "no error for '" << bad << "'";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "'" + bad + "' is not a valid integer value");
        }
    }
}

// A folder of local files for the size and expansion tests.
class LocalFiles : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps GoogleTest from running the test body, so no test writes
    // files without a folder.
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    std::string path(const std::string& name) const { return dir_.filePath(QString::fromStdString(name)).toStdString(); }
    // Ends in '/', so that a mask or a name can be appended directly.
    std::string folder() const { return dir_.path().toStdString() + "/"; }

    void write(const std::string& name, std::size_t size)
    {
        testsupport::WriteFileBytes(QString::fromStdString(path(name)), std::string(size, 'x'));
    }

    // Splits the log at CRLF. For "a\r\nb\r\n" the ends are found at 1 and 4, giving "a" and "b";
    // text after the last CRLF would not be returned.
    std::vector<std::string> logLines() const
    {
        std::vector<std::string> lines;
        const std::string text = testsupport::ReadFileBytes(QString::fromStdString(log_.path()));
        std::size_t from = 0;
        for (std::size_t end; (end = text.find("\r\n", from)) != std::string::npos; from = end + 2)
            lines.push_back(text.substr(from, end - from));
        return lines;
    }

    QTemporaryDir dir_;
    // Must be declared before log_, whose initializer takes its path from here; members are built
    // in this order and destroyed in reverse, so the log goes before its folder.
    QTemporaryDir logDir_;
    platform::TransferLog log_{logDir_.filePath("transfer.log").toStdString()};
    platform::TransferList list_;
};

// Turns the outcome into a text, so that a case is one comparison. Success gives "no error", and
// an exception of another type passes through and fails the test.
std::string FileErrorOf(const std::string& path)
{
    try {
        job::LocalFileSize(path);
    } catch (const platform::FileError& e) {
        return e.what();
    }
    return "no error";
}

TEST_F(LocalFiles, LocalFileSizeMeasuresReadOnlyAndLargeFiles)
{
    write("plain.bin", 1234);
    EXPECT_EQ(job::LocalFileSize(path("plain.bin")), 1234);

    write("readonly.bin", 77);
    // Without write permission, an open that asks for more than reading fails for an ordinary
    // user.
    ASSERT_EQ(::chmod(path("readonly.bin").c_str(), 0444), 0);
    EXPECT_EQ(job::LocalFileSize(path("readonly.bin")), 77);

    // A sparse file beyond every 32-bit size.
    const std::int64_t big = 5LL * 1024 * 1024 * 1024 + 3;
    const int fd = ::open(path("big.bin").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // Extending by ftruncate sets the length without writing the data: 5368709123 bytes cost
    // almost no disk space where the file system supports holes.
    ASSERT_EQ(::ftruncate(fd, big), 0);
    ::close(fd);
    EXPECT_EQ(job::LocalFileSize(path("big.bin")), big);
}

TEST_F(LocalFiles, LocalFileSizeRaisesThePlatformFileErrors)
{
    ASSERT_TRUE(QDir(dir_.path()).mkdir("folder"));
    // Opening a FIFO for reading normally waits for a writer. None ever comes here, so a size
    // check that did this would hang the test.
    ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0644), 0);
    EXPECT_EQ(FileErrorOf(path("missing.bin")), "File not found");
    EXPECT_EQ(FileErrorOf(path("folder")), "File access denied");
    EXPECT_EQ(FileErrorOf(path("pipe")), "File access denied"); // and does not block
    EXPECT_EQ(FileErrorOf(path("nofolder/x.bin")), "File not found");
}

TEST_F(LocalFiles, ExpandLocalPatternFindsPlainVisibleFilesCaseBlind)
{
    write("a.txt", 3);
    write("B.TXT", 5);
    write("c.csv", 7);
    write(".hidden.txt", 1);
    write("noext", 2);
    // This folder and the FIFO below match "*.txt" by name and must still be left out, as must the
    // hidden file. The symbolic link stays in, because it leads to a plain file.
    ASSERT_TRUE(QDir(dir_.path()).mkdir("sub.txt"));
    ASSERT_EQ(::mkfifo(path("pipe.txt").c_str(), 0644), 0);
    ASSERT_EQ(::symlink(path("a.txt").c_str(), path("link.txt").c_str()), 0);
    ASSERT_EQ(::chmod(path("B.TXT").c_str(), 0444), 0);

    job::ExpandLocalPattern(folder() + "*.txt", "incoming", true, list_, log_);

    // The order is by byte value: 'B' (0x42) comes before 'a' (0x61). A case-blind sort would put
    // a.txt first.
    const std::vector<std::string> names = {"B.TXT", "a.txt", "link.txt"};
    ASSERT_EQ(list_.LocalFiles.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(list_.LocalFiles[i], folder() + names[i]);
        EXPECT_EQ(list_.RemoteFiles[i], names[i]);
        EXPECT_EQ(list_.TransferModes[i], "1");
    }
    // Sizes are kept as text and follow the order of the names; the link reports the 3 bytes of
    // its target, not the length of the link itself.
    EXPECT_EQ(list_.LocalSizes, (std::vector<std::string>{"5", "3", "3"}));
    EXPECT_TRUE(list_.RemoteSizes.empty());
    // The remote folder shows up only in the log line. RemoteFiles holds the bare name, as checked
    // above.
    EXPECT_EQ(logLines(), (std::vector<std::string>{
                              "Debug: " + folder() + "B.TXT  incoming/B.TXT",
                              "Debug: " + folder() + "a.txt  incoming/a.txt",
                              "Debug: " + folder() + "link.txt  incoming/link.txt",
                          }));
}

TEST_F(LocalFiles, ExpandLocalPatternFollowsTheSearchRules)
{
    write("a.txt", 1);
    write("ab.txt", 1);
    write("noext", 1);
    write("x.tar.gz", 1);
    write("Þór.txt", 1);
    struct Case {
        std::string pattern;
        std::vector<std::string> found;
    };
    // "*.*" also finds names without a dot, and "*." finds only those. '?' stands for one
    // character, not one byte: it covers the "Þ" of "Þór.txt", which takes two bytes in UTF-8.
    // Case is ignored beyond ASCII too, and '*' runs across dots, so "a*t" finds "a.txt".
    const Case cases[] = {
        {"*.*", {"a.txt", "ab.txt", "noext", "x.tar.gz", "Þór.txt"}},
        {"*", {"a.txt", "ab.txt", "noext", "x.tar.gz", "Þór.txt"}},
        {"?.TXT", {"a.txt"}},
        {"þ*.TXT", {"Þór.txt"}},
        {"?ór.txt", {"Þór.txt"}},
        {"*.", {"noext"}},
        {"*.gz", {"x.tar.gz"}},
        {"a*t", {"a.txt", "ab.txt"}},
        {"nothing*", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        platform::TransferList list;
        job::ExpandLocalPattern(folder() + c.pattern, "", false, list, log_);
        EXPECT_EQ(list.RemoteFiles, c.found) << c.pattern;
        EXPECT_EQ(list.LocalSizes.size(), c.found.size()) << c.pattern;
    }
    // A folder that does not exist is no error: the list just stays empty.
    platform::TransferList none;
    job::ExpandLocalPattern(folder() + "missing/*.txt", "", false, none, log_);
    EXPECT_TRUE(none.LocalFiles.empty());
}

TEST_F(LocalFiles, ExpandLocalPatternWithoutFolderSearchesTheCurrentOne)
{
    write("one.dat", 4);
    write("two.DAT", 8);
    // The current folder belongs to the whole process, so it is put back right after the call;
    // later tests would otherwise start in a folder that is deleted with this fixture.
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir_.path()));
    job::ExpandLocalPattern("*.dat", "out", false, list_, log_);
    QDir::setCurrent(previous);

    // Without a folder in the mask the local names stay relative, so they are valid only while the
    // current folder is the same.
    EXPECT_EQ(list_.LocalFiles, (std::vector<std::string>{"one.dat", "two.DAT"}));
    EXPECT_EQ(list_.LocalSizes, (std::vector<std::string>{"4", "8"}));
    EXPECT_EQ(list_.TransferModes, (std::vector<std::string>{"0", "0"}));
    EXPECT_EQ(logLines(), (std::vector<std::string>{"Debug: one.dat  out/one.dat", "Debug: two.DAT  out/two.DAT"}));
}

} // namespace
