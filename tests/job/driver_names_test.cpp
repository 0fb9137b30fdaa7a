// Names on Linux: a name holds ':' and '\' like any other character and is
// taken whole, in both directions; a listed name that could leave the
// destination folder gets no row; an entry without a file adds none.

#include "driver_harness.h"
#include "support/ftp_servers.h"

#include <gtest/gtest.h>

#include <QDir>

#include <unistd.h>

using namespace jobtest;

namespace {

using Lines = std::vector<std::string>;

// Names that an older rule cut at ':' or '\' (two of them down to one name,
// one down to nothing).
const Lines kOrdinaryNames = {"export-2026-12-16T10:00.csv", "export-2026-12-16T11:00.csv", "siteA\\report.txt",
                              "siteB\\report.txt", "ends:"};

TEST(Names, ColonsAndBackslashesAreKeptWholeAndEachSourceGoesAfterItsOwnTransfer)
{
    for (const bool upload : {false, true}) {
        SCOPED_TRACE(upload ? "upload" : "download");
        testsupport::ScriptedFtpServer server;
        DriverRun driver;
        const std::string local = driver.folder("local");
        auto remotePath = [&](const std::string& name) {
            return server.rootPath(QString::fromStdString(name)).toStdString();
        };
        for (std::size_t i = 0; i < kOrdinaryNames.size(); ++i)
            WriteFile(upload ? local + "/" + kOrdinaryNames[i] : remotePath(kOrdinaryNames[i]),
                      "content " + std::to_string(i));
        driver.write(JobSpec()
                         .server(server.host(), server.port(), "u", "p")
                         .set("FTP", "Remove Source", "1")
                         .set("Files", "Type", upload ? "1" : "0")
                         .set("Files", "Num", "1")
                         .entry(1, upload ? local + "/*" : "*", upload ? "" : local));
        const DriverOutcome run = driver.run();

        EXPECT_EQ(run.error, "");
        EXPECT_EQ(run.finished, "1");
        const auto commands = server.commands();
        const std::string step = upload ? "Upload [TRANSFER]: " : "Download [TRANSFER]: ";
        for (std::size_t i = 0; i < kOrdinaryNames.size(); ++i) {
            const std::string& name = kOrdinaryNames[i];
            SCOPED_TRACE(name);
            const std::string target = upload ? remotePath(name) : local + "/" + name;
            const std::string source = upload ? local + "/" + name : remotePath(name);
            EXPECT_EQ(ReadFile(target), "content " + std::to_string(i));
            EXPECT_FALSE(Exists(source));
            EXPECT_EQ(std::count(commands.begin(), commands.end(), (upload ? "STOR " : "RETR ") + name), 1);
            // The source goes only after its own transfer.
            EXPECT_TRUE(LinesInOrder(run.lines, {step + (upload ? source + " -> " + name : name + " -> " + target) + " *",
                                                 upload ? "Remove local source file [TRANSFER]: " + source
                                                        : "Remove remote source file [TRANSFER]: " + name}));
        }
        EXPECT_FALSE(AnyLineContains(run.lines, "*** Failed"));
        EXPECT_EQ(QDir(QString::fromStdString(upload ? server.root().toStdString() : local))
                      .entryList(QDir::Files)
                      .size(),
                  static_cast<int>(kOrdinaryNames.size()));
    }
}

// A listing that names files outside the folder, or the folder itself:
// those names get no row and one line each; the others are fetched.
TEST(Names, ListedNamesThatWouldLeaveTheDestinationGetNoRow)
{
    const Lines hostile = {"../evil.txt", "sub/inner.txt", "/etc/evil.txt", ".", ".."};
    std::string script = "when LIST #1 : data-line -rw-r--r-- 1 o g 2 Jan 01 12:00 ok.txt";
    for (const auto& name : hostile)
        script += " ; data-line -rw-r--r-- 1 o g 2 Jan 01 12:00 " + name;
    testsupport::ScriptedFtpServer server(script + "\n");
    QDir().mkpath(server.rootPath("sub"));
    WriteFile(server.rootPath("sub/ok.txt").toStdString(), "ok");
    DriverRun driver;
    const std::string local = driver.folder("deep/local");
    driver.write(JobSpec()
                     .server(server.host(), server.port(), "u", "p")
                     .set("Files", "Num", "3")
                     .entry(1, "/..", local)
                     .entry(2, "sub/", local)
                     .entry(3, "*", local));
    const DriverOutcome run = driver.run();

    EXPECT_EQ(run.error, "");
    EXPECT_EQ(run.finished, "1");
    EXPECT_EQ(driver.state.Lists->RemoteFiles, Lines{"ok.txt"});
    EXPECT_EQ(ReadFile(local + "/ok.txt"), "ok");
    const std::string refused = "Download [TRANSFER]: Name refused, not a file name in the destination folder  ";
    // One line a name; ".." twice: named by the first entry, and listed.
    for (const auto& name : hostile)
        EXPECT_EQ(CountLines(run.lines, refused + name), name == ".." ? 2u : 1u) << name;
    EXPECT_EQ(CountLines(run.lines, refused), 1u); // the entry "sub/" names no file
    EXPECT_FALSE(Exists(driver.path("deep/evil.txt")));
    EXPECT_FALSE(Exists(local + "/sub"));
    // Neither refused entry is listed.
    const auto commands = server.commands();
    EXPECT_EQ(std::count_if(commands.begin(), commands.end(),
                            [](const std::string& c) { return c.rfind("LIST", 0) == 0; }),
              1);
}

// Num counts more entries than the job holds: each missing one logs a line
// and adds no row, and its Dest is not visited.
TEST(Names, AnEntryWithoutAFileAddsNoRow)
{
    for (const bool upload : {false, true}) {
        SCOPED_TRACE(upload ? "upload" : "download");
        testsupport::ScriptedFtpServer server;
        DriverRun driver;
        const std::string local = driver.folder("local");
        WriteFile(upload ? local + "/a.bin" : server.rootPath("a.bin").toStdString(), "aaa");
        driver.write(JobSpec()
                         .server(server.host(), server.port(), "u", "p")
                         .set("Files", "Type", upload ? "1" : "0")
                         .set("Files", "Num", "3")
                         .entry(1, upload ? local + "/a.bin" : "a.bin", upload ? "" : local)
                         .set("Files", "Dest2", upload ? "/elsewhere" : local));
        const DriverOutcome run = driver.run();

        const std::string step = upload ? "Upload [TRANSFER]: " : "Download [TRANSFER]: ";
        EXPECT_EQ(run.error, "");
        EXPECT_EQ(run.finished, "1");
        EXPECT_TRUE(LinesInOrder(run.lines, {step + "File2 is empty, no file to transfer",
                                             step + "File3 is empty, no file to transfer"}));
        EXPECT_EQ(driver.state.Lists->RemoteFiles, Lines{"a.bin"});
        EXPECT_EQ(ReadFile(upload ? server.rootPath("a.bin").toStdString() : local + "/a.bin"), "aaa");
        const auto commands = server.commands();
        EXPECT_EQ(std::count(commands.begin(), commands.end(), "CWD /elsewhere"), 0);
    }
}

} // namespace

namespace {

// --- overlapping entries -----------------------------------------------------------

struct OverlapCase {
    const char* name;
    bool upload;
    bool removeSource;
    std::vector<std::pair<std::string, std::string>> entries; // file ("{L}": the local folder), dest
    Lines transfers; // the transfer commands, once each, in order
    Lines skipped;   // the names the skip lines give
};

// Entries that name one file twice: the file gets one row (and one line
// for the other), so it moves once and its source goes once.
TEST(Names, AFileThatAnEarlierRowMovesGetsNoSecondRow)
{
    const OverlapCase cases[] = {
        {"download, two masks", false, true, {{"*.csv", "{L}"}, {"report_*", "{L}"}},
         {"RETR other.csv", "RETR report_1.csv", "RETR report_2.txt"}, {"report_1.csv"}},
        {"download, a name and a mask", false, true, {{"report_1.csv", "{L}"}, {"*.csv", "{L}"}},
         {"RETR report_1.csv", "RETR other.csv"}, {"report_1.csv"}},
        {"upload, a file and a link to it", true, true, {{"{L}/*.bin", ""}}, {"STOR a.bin", "STOR b.bin"},
         {"{L}/link.bin"}},
        {"upload, a name and a mask", true, true, {{"{L}/a.bin", ""}, {"{L}/*.bin", ""}},
         {"STOR a.bin", "STOR b.bin"}, {"{L}/a.bin", "{L}/link.bin"}},
        // Kept sources: one file to two directories is two transfers, and a
        // link is a name of its own.
        {"upload, one file into two directories", true, false, {{"{L}/a.bin", "/x"}, {"{L}/a.bin", "/y"}},
         {"STOR a.bin", "STOR a.bin"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ScriptedFtpServer server;
        QDir().mkpath(server.rootPath("x"));
        QDir().mkpath(server.rootPath("y"));
        DriverRun driver;
        const std::string local = driver.folder("local");
        auto expand = [&](std::string text) {
            const auto at = text.find("{L}");
            return at == std::string::npos ? text : text.replace(at, 3, local);
        };
        for (const char* name : {"report_1.csv", "other.csv", "report_2.txt"})
            WriteFile(server.rootPath(name).toStdString(), name);
        WriteFile(local + "/a.bin", "aaa");
        WriteFile(local + "/b.bin", "bbb");
        ASSERT_EQ(::symlink((local + "/a.bin").c_str(), (local + "/link.bin").c_str()), 0);
        JobSpec job;
        job.server(server.host(), server.port(), "u", "p")
            .set("FTP", "Remove Source", c.removeSource ? "1" : "0")
            .set("Files", "Type", c.upload ? "1" : "0")
            .set("Files", "Num", std::to_string(c.entries.size()));
        for (std::size_t i = 0; i < c.entries.size(); ++i)
            job.entry(static_cast<int>(i + 1), expand(c.entries[i].first), expand(c.entries[i].second));
        driver.write(job);
        const DriverOutcome run = driver.run();

        EXPECT_EQ(run.error, "");
        EXPECT_EQ(run.finished, "1");
        Lines transfers;
        for (const auto& command : server.commands())
            if (command.rfind("RETR ", 0) == 0 || command.rfind("STOR ", 0) == 0)
                transfers.push_back(command);
        EXPECT_EQ(transfers, c.transfers);
        const std::string step = c.upload ? "Upload [TRANSFER]: " : "Download [TRANSFER]: ";
        EXPECT_EQ(CountLines(run.lines, step + "Same file as an earlier row, skipped  *"), c.skipped.size());
        for (const auto& name : c.skipped)
            EXPECT_EQ(CountLines(run.lines, step + "Same file as an earlier row, skipped  " + expand(name)), 1u);
        EXPECT_FALSE(AnyLineContains(run.lines, "*** Failed"));
        EXPECT_FALSE(AnyLineContains(run.lines, "Unable to remove"));
    }
}

} // namespace
