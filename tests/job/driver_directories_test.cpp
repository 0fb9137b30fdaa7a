// The remote directory of every row: entries in different directories,
// absolute and relative (chained), each file moved in its own directory,
// and every retry in it again, whether the control connection survived or
// not and whether the server answers PWD or not. A job of one directory,
// or none, sends the commands it always sent.

#include "driver_harness.h"
#include "support/ftp_servers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <tuple>

using namespace jobtest;

namespace {

using Lines = std::vector<std::string>;

struct Entry {
    std::string file; // "{L}" stands for the local folder
    std::string dest;
    bool ascii = false;
};

std::string Local(const std::string& text, const std::string& folder)
{
    std::string result = text;
    const std::size_t at = result.find("{L}");
    if (at != std::string::npos)
        result.replace(at, 3, folder);
    return result;
}

JobSpec Job(const testsupport::ScriptedFtpServer& server, bool upload, const std::vector<Entry>& entries,
            const std::string& folder, bool removeSource = false)
{
    JobSpec job;
    job.server(server.host(), server.port(), "u", "p")
        .set("FTP", "Remove Source", removeSource ? "1" : "0")
        .set("Files", "Type", upload ? "1" : "0")
        .set("Files", "Num", std::to_string(entries.size()));
    for (std::size_t i = 0; i < entries.size(); ++i)
        job.entry(static_cast<int>(i + 1), Local(entries[i].file, folder), Local(entries[i].dest, folder),
                  entries[i].ascii);
    return job;
}

void ServerFile(const testsupport::ScriptedFtpServer& server, const std::string& path, const std::string& data)
{
    const QString full = server.rootPath(QString::fromStdString(path));
    QDir().mkpath(QFileInfo(full).path());
    WriteFile(full.toStdString(), data);
}

// --- one directory or none: the commands of old -----------------------------------

struct UnchangedCase {
    const char* name;
    bool upload;
    Lines files;   // created where the sources are: "dir/name" on the server, "name" locally
    Lines folders; // remote folders created besides
    std::vector<Entry> entries;
    bool removeSource;
    Lines commands;
};

void PrintTo(const UnchangedCase& c, std::ostream* os)
{
    *os << c.name;
}

const UnchangedCase kUnchangedCases[] = {
    {"DownloadOneAbsoluteDirectoryNamedTwice", false, {"pub/a.txt", "pub/b.bin", "pub/c.bin"}, {},
     {{"/pub/a.txt", "{L}", true}, {"/pub/*.bin", "{L}"}}, true,
     {"USER u", "PASS p", "CWD /pub", "PORT", "LIST a.txt", "CWD /pub", "PORT", "LIST", "TYPE A", "PORT",
      "RETR a.txt", "DELE a.txt", "TYPE I", "PORT", "RETR b.bin", "DELE b.bin", "TYPE I", "PORT", "RETR c.bin",
      "DELE c.bin", "QUIT"}},
    {"DownloadRelativeDirectoryThenNone", false, {"sub/x.bin", "sub/y.txt"}, {},
     {{"sub/x.bin", "{L}"}, {"*.txt", "{L}"}}, false,
     {"USER u", "PASS p", "CWD sub", "PORT", "LIST x.bin", "PORT", "LIST", "TYPE I", "PORT", "RETR x.bin",
      "TYPE I", "PORT", "RETR y.txt", "QUIT"}},
    {"DownloadNoDirectory", false, {"a.bin"}, {}, {{"a.bin", "{L}"}}, true,
     {"USER u", "PASS p", "PORT", "LIST a.bin", "TYPE I", "PORT", "RETR a.bin", "DELE a.bin", "QUIT"}},
    {"UploadRelativeDirectoryThenNone", true, {"a.bin", "b.txt"}, {"incoming"},
     {{"{L}/a.bin", "incoming"}, {"{L}/*.txt", "", true}}, false,
     {"USER u", "PASS p", "CWD incoming", "TYPE I", "PORT", "STOR a.bin", "TYPE A", "PORT", "STOR b.txt", "QUIT"}},
    {"UploadOneAbsoluteDirectoryNamedTwice", true, {"a.bin", "b.bin"}, {"in"},
     {{"{L}/a.bin", "/in"}, {"{L}/b.bin", "/in"}}, false,
     {"USER u", "PASS p", "CWD /in", "CWD /in", "TYPE I", "PORT", "STOR a.bin", "TYPE I", "PORT", "STOR b.bin",
      "QUIT"}},
    {"UploadNoDirectory", true, {"a.bin", "b.bin"}, {}, {{"{L}/*.bin", ""}}, false,
     {"USER u", "PASS p", "TYPE I", "PORT", "STOR a.bin", "TYPE I", "PORT", "STOR b.bin", "QUIT"}},
};

class OneDirectory : public ::testing::TestWithParam<UnchangedCase> {};

TEST_P(OneDirectory, SendsTheCommandsOfOld)
{
    const UnchangedCase& c = GetParam();
    testsupport::ScriptedFtpServer server;
    DriverRun driver;
    const std::string local = driver.folder("local");
    for (const auto& folder : c.folders)
        QDir().mkpath(server.rootPath(QString::fromStdString(folder)));
    for (const auto& file : c.files) {
        if (c.upload)
            WriteFile(local + "/" + file, "data of " + file);
        else
            ServerFile(server, file, "data of " + file);
    }
    driver.write(Job(server, c.upload, c.entries, local, c.removeSource));
    const DriverOutcome run = driver.run();

    EXPECT_EQ(run.error, "");
    EXPECT_EQ(run.finished, "1");
    EXPECT_EQ(WireCommands(server), c.commands);
    for (const auto& file : c.files) {
        const std::string name = file.substr(file.rfind('/') + 1);
        if (c.upload)
            EXPECT_EQ(ReadFile(server.rootPath(QString::fromStdString(
                                                   (c.folders.empty() ? "" : c.folders[0] + "/") + name))
                                   .toStdString()),
                      "data of " + file);
        else
            EXPECT_EQ(ReadFile(local + "/" + name), "data of " + file);
    }
}

INSTANTIATE_TEST_SUITE_P(Jobs, OneDirectory, ::testing::ValuesIn(kUnchangedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- two directories -----------------------------------------------------------------

enum class Form { Absolute, Relative };
enum class Fault { None, DataDropKeepingTheConnection, DataDropWithTheConnection };

const char* Name(Form form)
{
    return form == Form::Absolute ? "Absolute" : "RelativeChained";
}

const char* Name(Fault fault)
{
    switch (fault) {
    case Fault::None:
        return "NoFault";
    case Fault::DataDropKeepingTheConnection:
        return "DropKeepingControl";
    case Fault::DataDropWithTheConnection:
        return "DropWithControl";
    }
    return "";
}

using TwoDirectoriesCase = std::tuple<bool /*upload*/, Form, Fault, bool /*server answers PWD*/>;

class TwoDirectories : public ::testing::TestWithParam<TwoDirectoriesCase> {};

// Two entries in two directories: /a and /b, or a and then b (which is
// a/b). A download's second directory holds a namesake of the first file;
// an upload sends one name into both. Every file comes from, or lands in,
// its own directory, byte for byte, also when each first transfer breaks,
// and whether the server says where it stands or not.
TEST_P(TwoDirectories, EveryFileMovesInItsOwnDirectory)
{
    const auto [upload, form, fault, pwd] = GetParam();
    const bool absolute = form == Form::Absolute;
    const std::string first = absolute ? "/a" : "a";
    const std::string second = absolute ? "/b" : "b";
    const std::string firstPath = "a";
    const std::string secondPath = absolute ? "b" : "a/b";

    std::string script = pwd ? "" : "when PWD : reply 502 Command not implemented.\n";
    if (fault != Fault::None) {
        const std::string drop = fault == Fault::DataDropWithTheConnection ? " : data-limit 40000 ; close\n"
                                                                           : " : data-limit 40000\n";
        script += upload ? "when STOR r.bin #1" + drop + "when STOR r.bin #2" + drop
                         : "when RETR x.bin #1" + drop + "when RETR y.bin #1" + drop;
    }
    testsupport::ScriptedFtpServer server(script);
    DriverRun driver;
    const std::string data1 = BinaryData(100000, 1);
    const std::string data2 = BinaryData(100000, 2);
    const std::string namesake = BinaryData(100000, 3);
    std::vector<Entry> entries;
    std::string local = driver.folder("local");
    if (upload) {
        QDir().mkpath(server.rootPath(QString::fromStdString(firstPath)));
        QDir().mkpath(server.rootPath(QString::fromStdString(secondPath)));
        WriteFile(driver.folder("local/1") + "/r.bin", data1);
        WriteFile(driver.folder("local/2") + "/r.bin", data2);
        entries = {{"{L}/1/r.bin", first}, {"{L}/2/r.bin", second}};
    } else {
        ServerFile(server, firstPath + "/x.bin", data1);
        ServerFile(server, secondPath + "/y.bin", data2);
        ServerFile(server, secondPath + "/x.bin", namesake);
        entries = {{first + "/x.bin", "{L}"}, {second + "/y.bin", "{L}"}};
    }
    driver.write(Job(server, upload, entries, local));
    const DriverOutcome run = driver.run();

    EXPECT_EQ(run.error, "");
    EXPECT_EQ(run.finished, "1");
    auto remote = [&](const std::string& path) {
        return ReadFile(server.rootPath(QString::fromStdString(path)).toStdString());
    };
    if (upload) {
        EXPECT_TRUE(remote(firstPath + "/r.bin") == data1) << "the first file differs";
        EXPECT_TRUE(remote(secondPath + "/r.bin") == data2) << "the second file differs";
    } else {
        EXPECT_TRUE(ReadFile(local + "/x.bin") == data1) << "the first file differs";
        EXPECT_TRUE(ReadFile(local + "/y.bin") == data2) << "the second file differs";
        EXPECT_TRUE(remote(secondPath + "/x.bin") == namesake);
    }
    // Only the injected breaks fail, one attempt each.
    const std::string step = upload ? "Upload [TRANSFER]: " : "Download [TRANSFER]: ";
    EXPECT_EQ(CountLines(run.lines, step + "*** Failed  *"), fault == Fault::None ? 0u : 2u);
    const auto commands = server.commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "PWD"), absolute ? 0 : (pwd ? 2 : 1));
}

std::string CaseName(const ::testing::TestParamInfo<TwoDirectoriesCase>& info)
{
    const auto& [upload, form, fault, pwd] = info.param;
    return std::string(upload ? "Upload" : "Download") + Name(form) + Name(fault) + (pwd ? "WithPwd" : "NoPwd");
}

INSTANTIATE_TEST_SUITE_P(ScriptedServer, TwoDirectories,
                         ::testing::Combine(::testing::Bool(), ::testing::Values(Form::Absolute, Form::Relative),
                                            ::testing::Values(Fault::None, Fault::DataDropKeepingTheConnection,
                                                              Fault::DataDropWithTheConnection),
                                            ::testing::Bool()),
                         CaseName);

// The commands of two relative directories, with and without PWD: the
// server is asked where it stands before the session leaves a directory
// with rows, and at the end of the list; without an answer the session
// logs in anew to replay the changes from the login directory.
TEST(DirectoryChanges, RelativeChainsOnTheWire)
{
    for (const bool pwd : {true, false}) {
        SCOPED_TRACE(pwd ? "with PWD" : "without PWD");
        testsupport::ScriptedFtpServer server(pwd ? "" : "when PWD : reply 502 Command not implemented.\n");
        ServerFile(server, "a/x.bin", "x");
        ServerFile(server, "a/b/y.bin", "y");
        DriverRun driver;
        const std::string local = driver.folder("local");
        driver.write(Job(server, false, {{"a/x.bin", "{L}"}, {"b/y.bin", "{L}"}}, local));
        const DriverOutcome run = driver.run();

        EXPECT_EQ(run.finished, "1");
        EXPECT_EQ(ReadFile(local + "/x.bin"), "x");
        EXPECT_EQ(ReadFile(local + "/y.bin"), "y");
        const Lines built = {"USER u", "PASS p", "CWD a", "PORT", "LIST x.bin", "PWD", "CWD b", "PORT", "LIST y.bin"};
        Lines expected = built;
        if (pwd)
            expected.insert(expected.end(), {"PWD", "CWD /a", "TYPE I", "PORT", "RETR x.bin", "CWD /a/b", "TYPE I",
                                             "PORT", "RETR y.bin", "QUIT"});
        else
            expected.insert(expected.end(), {"QUIT", "USER u", "PASS p", "CWD a", "TYPE I", "PORT", "RETR x.bin",
                                             "CWD b", "TYPE I", "PORT", "RETR y.bin", "QUIT"});
        EXPECT_EQ(WireCommands(server), expected);
        // The agent's own new login is no peer's close.
        EXPECT_FALSE(AnyLineContains(run.lines, "Disconnected by peer"));
    }
}

// The change of directory itself fails, refused or with the connection:
// the retry changes again and the file moves in its own directory.
TEST(DirectoryChanges, AFailedChangeIsMadeAgain)
{
    for (const std::string action : {"reply 550 Busy.", "reply 421 Timeout.", "close"}) {
        SCOPED_TRACE(action);
        // The first CWD /a is the entry's own; the second moves row 1 back.
        testsupport::ScriptedFtpServer server("when CWD /a #2 : " + action + "\n");
        ServerFile(server, "a/x.bin", "from a");
        ServerFile(server, "b/x.bin", "from b");
        ServerFile(server, "b/y.bin", "y");
        DriverRun driver;
        const std::string local = driver.folder("local");
        driver.write(Job(server, false, {{"/a/x.bin", "{L}"}, {"/b/y.bin", "{L}"}}, local));
        const DriverOutcome run = driver.run();

        EXPECT_EQ(run.finished, "1");
        EXPECT_EQ(ReadFile(local + "/x.bin"), "from a");
        EXPECT_EQ(ReadFile(local + "/y.bin"), "y");
        EXPECT_EQ(CountLines(run.lines, "Download [TRANSFER]: *** Failed  *"), 1u);
        EXPECT_TRUE(LinesInOrder(run.lines, {"Download [TRANSFER]: x.bin -> *", "Download [TRANSFER]: *** Failed  *",
                                             "Download [TRANSFER]: Try nr. 1  x.bin", "* [TRANSFER]: CWD /a",
                                             "* [TRANSFER]: RETR x.bin"}));
    }
}

// One relative directory: a retry whose connection survived stands there
// already and changes nothing; one after a new login changes again.
TEST(DirectoryChanges, ARetryInOneRelativeDirectoryChangesOnlyAfterANewLogin)
{
    for (const bool upload : {false, true}) {
        for (const bool dropControl : {false, true}) {
            SCOPED_TRACE(std::string(upload ? "upload" : "download") + (dropControl ? ", control lost" : ""));
            const std::string drop = std::string(" #1 : data-limit 40000") + (dropControl ? " ; close\n" : "\n");
            testsupport::ScriptedFtpServer server(std::string(upload ? "when STOR f.bin" : "when RETR f.bin") + drop);
            QDir().mkpath(server.rootPath("sub"));
            DriverRun driver;
            const std::string local = driver.folder("local");
            const std::string data = BinaryData(100000);
            WriteFile(upload ? local + "/f.bin" : server.rootPath("sub/f.bin").toStdString(), data);
            driver.write(Job(server, upload, {{upload ? "{L}/f.bin" : "sub/f.bin", upload ? "sub" : "{L}"}}, local));
            const DriverOutcome run = driver.run();

            EXPECT_EQ(run.finished, "1");
            EXPECT_TRUE(ReadFile(upload ? server.rootPath("sub/f.bin").toStdString() : local + "/f.bin") == data);
            const auto commands = server.commands();
            EXPECT_EQ(std::count(commands.begin(), commands.end(), "CWD sub"), dropControl ? 2 : 1);
            EXPECT_EQ(CountLines(run.lines, std::string(upload ? "Upload" : "Download") + " [TRANSFER]: *** Failed  *"), 1u);
        }
    }
}

} // namespace
