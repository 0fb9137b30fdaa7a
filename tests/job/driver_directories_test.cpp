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

} // namespace
