// Names on Linux: a name holds ':' and '\' like any other character and is
// taken whole, in both directions; a listed name that could leave the
// destination folder gets no row; an entry without a file adds none.

#include "driver_harness.h"
#include "support/ftp_servers.h"

#include <gtest/gtest.h>

#include <QDir>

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
