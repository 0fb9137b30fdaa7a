#include "platform/ini_file.h"
#include "support/agent_sandbox.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

using platform::IniFile;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

namespace {

class IniFileTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path = dir.filePath("job.ini");
    IniFile ini{path.toStdString()};
};

const std::string kJob = "; a comment line\r\n"
                         "[FTP]\r\n"
                         "Host = ftp.example.org \r\n"
                         "Port=0x15\r\n"
                         "ProxyPort=abc\r\n"
                         "TimeOut=$10\r\n"
                         "Negative=-42\r\n"
                         "Remove Source=yes\r\n"
                         "HideForm=1\r\n"
                         "Name=\"Quoted name\"\r\n"
                         "Single='x'\r\n"
                         "Mismatched=\"x'\r\n"
                         "Empty=\r\n"
                         "odd line without equals\r\n"
                         "[files]\r\n"
                         "TYPE=7\r\n";

TEST_F(IniFileTest, ReadsValuesByTheProfileRules)
{
    WriteFileBytes(path, kJob);
    struct Case {
        const char* section;
        const char* key;
        const char* expected;
    } strings[] = {
        {"FTP", "Host", "ftp.example.org"},
        {"ftp", "HOST", "ftp.example.org"},
        {"FTP", "Name", "Quoted name"},
        {"FTP", "Single", "x"},
        {"FTP", "Mismatched", "\"x'"},
        {"FTP", "Empty", ""},
        {"FTP", "Missing", "<default>"},
        {"Nowhere", "Host", "<default>"},
        {"FILES", "type", "7"},
    };
    for (const auto& c : strings)
        EXPECT_EQ(ini.ReadString(c.section, c.key, "<default>"), c.expected) << c.section << "/" << c.key;

    EXPECT_EQ(ini.ReadInteger("FTP", "Port", 21), 21);
    EXPECT_EQ(ini.ReadInteger("FTP", "ProxyPort", 21), 21);
    EXPECT_EQ(ini.ReadInteger("FTP", "TimeOut", 0), 16);
    EXPECT_EQ(ini.ReadInteger("FTP", "Negative", 0), -42);
    EXPECT_EQ(ini.ReadInteger("FTP", "Host", 5), 5);
    EXPECT_FALSE(ini.ReadBool("FTP", "Remove Source", false));
    EXPECT_TRUE(ini.ReadBool("FTP", "Remove Source", true));
    EXPECT_TRUE(ini.ReadBool("FTP", "HideForm", false));
    EXPECT_TRUE(ini.ValueExists("FTP", "Empty"));
    EXPECT_FALSE(ini.ValueExists("FTP", "Missing"));
}

TEST(ProfileInteger, AcceptsDecimalAndHexadecimalOnly)
{
    struct Case {
        const char* text;
        std::optional<std::int32_t> value;
    } cases[] = {
        {"21", 21},          {"+7", 7},           {"-7", -7},        {"0x15", 21},
        {"0X1f", 31},        {"$ff", 255},        {"-$10", -16},     {"$FFFFFFFF", -1},
        {"2147483647", 2147483647},               {"2147483648", std::nullopt},
        {"abc", std::nullopt}, {"", std::nullopt}, {"12abc", std::nullopt},
        {"0x", std::nullopt},  {"1.5", std::nullopt}, {" 1", std::nullopt}, {"$100000000", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::ParseProfileInteger(c.text), c.value) << c.text;
}

TEST_F(IniFileTest, CutsLongValuesTo1023Characters)
{
    const std::string longValue(1500, 'v');
    WriteFileBytes(path, "[Files]\nFile1=" + longValue + "\n");
    EXPECT_EQ(ini.ReadString("Files", "File1", ""), std::string(1023, 'v'));
}

TEST_F(IniFileTest, MissingOrUnreadableFileGivesDefaults)
{
    EXPECT_EQ(ini.ReadInteger("FTP", "Port", 21), 21);
    EXPECT_EQ(IniFile(dir.path().toStdString()).ReadString("FTP", "Host", "d"), "d");
    EXPECT_EQ(IniFile("").ReadString("FTP", "Host", "d"), "d");
}

TEST_F(IniFileTest, WriteUpdatesTheKeyInPlaceAndKeepsEveryOtherByte)
{
    WriteFileBytes(path, kJob + "[FTP]\r\nFinished=9\r\n");
    ini.WriteInteger("ftp", "HIDEFORM", 0);
    std::string expected = kJob;
    expected.replace(expected.find("HideForm=1"), 10, "HIDEFORM=0");
    // The second [FTP] section is not the one that counts.
    EXPECT_EQ(ReadFileBytes(path), expected + "[FTP]\r\nFinished=9\r\n");
}

TEST_F(IniFileTest, WriteAddsKeySectionOrFile)
{
    ini.WriteInteger("FTP", "Finished", 0);
    EXPECT_EQ(ReadFileBytes(path), "[FTP]\r\nFinished=0\r\n");

    // A key joins the end of its section, before the blank lines that follow it.
    WriteFileBytes(path, "[FTP]\nHost=h\n\n[Files]\nNum=1\n");
    ini.WriteInteger("FTP", "Finished", 1);
    EXPECT_EQ(ReadFileBytes(path), "[FTP]\nHost=h\nFinished=1\n\n[Files]\nNum=1\n");

    // A new section is appended, even after a last line without a line end.
    WriteFileBytes(path, "[Files]\r\nNum=1");
    ini.WriteString("FTP", "Finished", "1");
    EXPECT_EQ(ReadFileBytes(path), "[Files]\r\nNum=1\r\n[FTP]\r\nFinished=1\r\n");
    EXPECT_EQ(ini.ReadInteger("FTP", "Finished", 0), 1);
}

TEST_F(IniFileTest, AWriteAfterALastLineEndingInACrLeavesThatLineAsItReads)
{
    // A file cut between the CR and the LF of its last line: the reader drops
    // the CR, and a write that adds a line after it completes the line end.
    const struct {
        std::string file;
        std::string section; // of Num
        std::string expected;
    } cases[] = {
        {"[Files]\r\nNum=2\r", "Files", "[Files]\r\nNum=2\r\n[FTP]\r\nFinished=0\r\n"},
        {"[Files]\nNum=2\r", "Files", "[Files]\nNum=2\r\n[FTP]\nFinished=0\n"},
        {"[Files]\r\n[FTP]\r\nNum=2\r", "FTP", "[Files]\r\n[FTP]\r\nNum=2\r\nFinished=0\r\n"},
    };
    for (const auto& c : cases) {
        WriteFileBytes(path, c.file);
        ini.WriteInteger("FTP", "Finished", 0);
        EXPECT_EQ(ReadFileBytes(path), c.expected);
        EXPECT_EQ(ini.ReadString(c.section, "Num", ""), "2") << c.file;
    }
}

TEST_F(IniFileTest, LeadingByteOrderMarkIsSkippedAndKept)
{
    const std::string bom = "\xEF\xBB\xBF";
    struct Case {
        std::string before;
        const char* host; // what FTP Host reads
        std::string after; // the file once FTP Finished=1 is written
    } const cases[] = {
        {bom + "[FTP]\r\nHost=h\r\n", "h", bom + "[FTP]\r\nHost=h\r\nFinished=1\r\n"},
        {bom + "[FTP]\r\nFinished=0\r\n", "", bom + "[FTP]\r\nFinished=1\r\n"},
        {bom + "Finished=0\n[FTP]\nHost=h\n", "h", bom + "Finished=0\n[FTP]\nHost=h\nFinished=1\n"},
        {bom, "", bom + "[FTP]\r\nFinished=1\r\n"},
        // Only at the very start is it a mark; elsewhere it is text.
        {"\n" + bom + "[FTP]\nHost=h\n", "", "\n" + bom + "[FTP]\nHost=h\n[FTP]\nFinished=1\n"},
    };
    for (const Case& c : cases) {
        WriteFileBytes(path, c.before);
        EXPECT_EQ(ini.ReadString("FTP", "Host", ""), c.host) << c.before;
        ini.WriteInteger("FTP", "Finished", 1);
        EXPECT_EQ(ReadFileBytes(path), c.after) << c.before;
    }
}

TEST_F(IniFileTest, WriteKeepsTheFileItself)
{
    // Rewritten in place: a hard link made before sees what was written.
    WriteFileBytes(path, "[FTP]\r\nFinished=0\r\n");
    const QString link = dir.filePath("link.ini");
    ASSERT_EQ(::link(path.toLocal8Bit().constData(), link.toLocal8Bit().constData()), 0);
    ini.WriteInteger("FTP", "Finished", 1);
    EXPECT_EQ(ReadFileBytes(link), "[FTP]\r\nFinished=1\r\n");
}

TEST_F(IniFileTest, WriteThatCannotBeDoneSaysWhere)
{
    // Paths that even root cannot write: a folder, and a file under a missing folder.
    const std::string targets[] = {dir.path().toStdString(), dir.filePath("missing/job.ini").toStdString()};
    for (const auto& target : targets) {
        try {
            IniFile(target).WriteInteger("FTP", "Finished", 0);
            ADD_FAILURE() << "no error for " << target;
        } catch (const platform::IniWriteError& e) {
            EXPECT_EQ(std::string(e.what()), "Unable to write to " + target);
        }
    }
}

// Runs op on a thread of its own. When it is still blocked after a generous
// bound, the FIFO is opened from the other end so that op can return, and
// the block is reported.
void ExpectNoBlock(const std::function<void()>& op, const std::string& fifo, const std::string& what)
{
    auto done = std::async(std::launch::async, op);
    if (done.wait_for(std::chrono::seconds(30)) == std::future_status::timeout) {
        ADD_FAILURE() << what << " blocked";
        for (int flags : {O_WRONLY | O_NONBLOCK, O_RDONLY | O_NONBLOCK}) {
            const int fd = ::open(fifo.c_str(), flags);
            if (fd >= 0)
                ::close(fd);
        }
    }
    done.get();
}

TEST_F(IniFileTest, PathsThatAreNotRegularFilesAreNeverOpened)
{
    const std::string fifo = dir.filePath("fifo.ini").toStdString();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string loop = dir.filePath("loop.ini").toStdString();
    ASSERT_EQ(::symlink(loop.c_str(), loop.c_str()), 0);
    const std::string target = dir.filePath("target.ini").toStdString();
    WriteFileBytes(QString::fromStdString(target), "[FTP]\r\nHideForm=1\r\n");
    const std::string link = dir.filePath("link.ini").toStdString();
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);

    struct Case {
        std::string path;
        bool regular; // read and written like any job file
    } const cases[] = {
        {dir.path().toStdString(), false}, // a folder
        {fifo, false},
        {"/dev/null", false}, // a character device: only ever read here
        {loop, false},
        {link, true}, // a link to a regular file reaches that file
    };
    for (const Case& c : cases) {
        const IniFile file(c.path);
        ExpectNoBlock([&] { EXPECT_EQ(file.ReadBool("FTP", "HideForm", false), c.regular) << c.path; }, fifo,
                      "reading " + c.path);
        ExpectNoBlock(
            [&] {
                try {
                    file.WriteInteger("FTP", "Finished", 0);
                    EXPECT_TRUE(c.regular) << "written: " << c.path;
                } catch (const platform::IniWriteError& e) {
                    EXPECT_FALSE(c.regular) << e.what();
                    EXPECT_EQ(std::string(e.what()), "Unable to write to " + c.path);
                }
            },
            fifo, "writing " + c.path);
    }
    struct stat st {};
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadFileBytes(QString::fromStdString(target)), "[FTP]\r\nHideForm=1\r\nFinished=0\r\n");
}

} // namespace
