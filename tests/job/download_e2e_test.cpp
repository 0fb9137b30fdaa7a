// Whole download jobs: the built agent against pyftpdlib and the scripted
// server, checked by the files, the log, the server's record and the job
// file as the agent left it.

#include "e2e_support.h"
#include "support/ftp_servers.h"

#include <gtest/gtest.h>

using namespace jobtest;

namespace {

// One entry is a mask that expands to two text rows and the other names a single binary file, so
// one run covers expansion, both transfer types and the removal of sources. The expected texts are
// kept in variables because their lengths appear again in the log lines checked below.
TEST(DownloadJob, ExampleJobFetchesTextAndBinaryFilesAndRemovesTheSources)
{
    testsupport::PyFtpdServer server;
    QDir().mkpath(server.rootPath("outgoing"));
    const std::string alpha = "alpha\nbeta\n\ngamma line with more text\n";
    // 70022 bytes in two lines, the last without a line end: a text transfer that split the long
    // line or added a final line end would fail the exact comparison below.
    const std::string notes = std::string(70000, 'n') + "\nlast line without end";
    const std::string archive = BinaryData(300000);
    WriteFile(server.rootPath("outgoing/alpha.txt").toStdString(), alpha);
    WriteFile(server.rootPath("outgoing/notes.txt").toStdString(), notes);
    WriteFile(server.rootPath("outgoing/data.zip").toStdString(), archive);
    // Neither "*.txt" nor "data.zip" matches this file, so it shows that removal touches fetched
    // files and not the whole folder.
    WriteFile(server.rootPath("outgoing/keep.dat").toStdString(), "stays");

    AgentJob agent;
    const std::string inbox = agent.folder("Inbox");
    agent.write(JobSpec()
                    .set("FTP", "Name", "Nightly reports")
                    .server(server.host(), server.port(), server.user(), server.password())
                    .set("FTP", "Remove Source", "1")
                    .set("FTP", "HideForm", "0")
                    .set("DIALUP", "Active", "1")
                    .set("DIALUP", "Service", "Office")
                    .set("DIALUP", "User", "dialer")
                    .set("DIALUP", "Password", "dial-secret")
                    .set("Files", "Type", "0")
                    .set("Files", "Num", "2")
                    .entry(1, "/outgoing/*.txt", inbox, true)
                    .entry(2, "/outgoing/data.zip", inbox, false));
    const JobRun run = agent.run();

    // Nothing below means much if the process did not end, hence ASSERT. This flag is about the
    // process; run.finished further down is a text value with its own meaning, "1" here and "0" in
    // the failing cases of a later test.
    ASSERT_TRUE(run.result.finished);
    EXPECT_EQ(run.result.exitCode, 0);
    EXPECT_EQ(run.finished, "1");
    EXPECT_TRUE(run.jobDeleted);

    // Text files arrive with local line ends, as they lie on the server.
    EXPECT_EQ(ReadFile(inbox + "/alpha.txt"), alpha);
    EXPECT_EQ(ReadFile(inbox + "/notes.txt"), notes);
    EXPECT_EQ(ReadFile(inbox + "/data.zip"), archive);
    for (const char* name : {"alpha.txt", "notes.txt", "data.zip"})
        EXPECT_FALSE(QFile::exists(server.rootPath(QString("outgoing/") + name))) << name;
    EXPECT_TRUE(QFile::exists(server.rootPath("outgoing/keep.dat")));

    // First the list is built: both entries change to /outgoing although it is the same folder,
    // and the row of the second entry comes after those of the first.
    const auto& lines = run.lines;
    EXPECT_TRUE(LinesInOrder(lines, {"Debug: 127.0.0.1", "Debug: " + server.user(),
                                     "Debug: " + std::to_string(server.port()),
                                     "* [TRANSFER]: Connected to 127.0.0.1", "* [TRANSFER]: CWD /outgoing",
                                     "* [TRANSFER]: CWD /outgoing",
                                     "Debug: data.zip (300000)  " + inbox + "/data.zip"}));
    // The listing decides the order of the text rows; each row keeps its own.
    for (const auto& [name, size] : {std::pair<std::string, std::size_t>{"alpha.txt", alpha.size()},
                                     {"notes.txt", notes.size()}}) {
        const std::string local = inbox + "/" + name;
        const std::string sizeText = std::to_string(size);
        EXPECT_TRUE(LinesInOrder(lines, {"* [TRANSFER]: Connected to 127.0.0.1",
                                         "Debug: " + name + " (" + sizeText + ")  " + local,
                                         "Debug: data.zip (300000)  " + inbox + "/data.zip", "* [TRANSFER]: TYPE A",
                                         "Download [TRANSFER]: " + name + " -> " + local + " (" + sizeText + " bytes)",
                                         "* [TRANSFER]: RETR " + name,
                                         "Remove remote source file [TRANSFER]: " + name,
                                         "* [TRANSFER]: DELE " + name, "* [TRANSFER]: TYPE I"}));
    }
    EXPECT_TRUE(LinesInOrder(lines, {"* [TRANSFER]: TYPE I",
                                     "Download [TRANSFER]: data.zip -> " + inbox + "/data.zip (300000 bytes)",
                                     "* [TRANSFER]: RETR data.zip", "Remove remote source file [TRANSFER]: data.zip",
                                     "* [TRANSFER]: DELE data.zip", "* [TRANSFER]: QUIT"}));
    // These catch what the file checks would miss: an attempt that failed and was repeated would
    // still leave the right files behind.
    EXPECT_FALSE(AnyLineContains(lines, "*** Failed"));
    EXPECT_FALSE(AnyLineContains(lines, "Unable to remove file"));
    EXPECT_FALSE(AnyLineContains(lines, "Re-Dial"));
    EXPECT_FALSE(AnyLineContains(lines, server.password()));
    EXPECT_FALSE(AnyLineContains(lines, "dial-secret"));
}

TEST(DownloadJob, EntriesInTwoFoldersAreEachFetchedFromTheirOwn)
{
    testsupport::PyFtpdServer server;
    QDir().mkpath(server.rootPath("a"));
    QDir().mkpath(server.rootPath("b"));
    WriteFile(server.rootPath("a/x.txt").toStdString(), "x of a");
    // A namesake of the first file with other content, 14 bytes instead of 6. Building the list
    // ends in /b, so a transfer that did not change back to /a would fetch this one and fail the
    // content check.
    WriteFile(server.rootPath("b/x.txt").toStdString(), "x of b, longer");
    // This name exists in /b alone, so a second row looked up in /a would find nothing to fetch.
    WriteFile(server.rootPath("b/y.txt").toStdString(), "y of b");

    AgentJob agent;
    const std::string inbox = agent.folder("in");
    agent.write(JobSpec()
                    .server(server.host(), server.port(), server.user(), server.password())
                    .set("Files", "Num", "2")
                    .entry(1, "/a/x.txt", inbox)
                    .entry(2, "/b/y.txt", inbox));
    const JobRun run = agent.run();

    EXPECT_EQ(run.finished, "1");
    EXPECT_EQ(ReadFile(inbox + "/x.txt"), "x of a");
    EXPECT_EQ(ReadFile(inbox + "/y.txt"), "y of b");
    // Each row goes back to the folder its entry named.
    EXPECT_TRUE(LinesInOrder(run.lines, {"* [TRANSFER]: CWD /a", "Debug: x.txt (6)  " + inbox + "/x.txt",
                                         "* [TRANSFER]: CWD /b", "Debug: y.txt (6)  " + inbox + "/y.txt",
                                         "* [TRANSFER]: CWD /a",
                                         "Download [TRANSFER]: x.txt -> " + inbox + "/x.txt (6 bytes)",
                                         "* [TRANSFER]: CWD /b",
                                         "Download [TRANSFER]: y.txt -> " + inbox + "/y.txt (6 bytes)"}));
    EXPECT_FALSE(AnyLineContains(run.lines, "*** Failed"));
}

// Header and entry cases that end the run before any transfer, each with
// the documented outcome.
TEST(DownloadJob, HeaderAndEntryCasesTakeTheirDocumentedPaths)
{
    struct Case {
        const char* name;
        std::string type;    // empty: no key
        std::string num;     // empty: no key
        std::string file1;   // empty: no entry 1
        const char* finished;
        std::vector<std::string> lines; // in order
        // Compared with whole commands as the server received them, so an entry must be spelled
        // exactly as it would be sent; a prefix matches nothing.
        std::vector<std::string> absentCommands;
    };
    // It is created once for all cases, so its folders and its log outlast a single run.
    AgentJob agent; // the local folders below live in this sandbox
    const std::string out = agent.folder("out");
    // The content differs from the server's "remote a", so a download that should not have
    // happened would show as a changed file.
    WriteFile(out + "/a.txt", "local a");
    // 256 and -1 lie just outside 0 to 255 and end in a range error. A missing or negative count
    // acts as no entries, and a mask or local folder without matches gives no rows; these still
    // finish with "1", while a refused CWD finishes with "0". The huge size has 20 digits and
    // exceeds even the unsigned 64-bit maximum, 18446744073709551615.
    const Case cases[] = {
        {"type 256", "256", "1", "/pub/a.txt", "0", {"* [TRANSFER]: Transfer error: Range check error"},
         {"CWD /pub", "LIST a.txt"}},
        {"type -1", "-1", "1", "/pub/a.txt", "0", {"* [TRANSFER]: Transfer error: Range check error"},
         {"CWD /pub"}},
        {"num absent", "0", "", "/pub/a.txt", "1", {"* [TRANSFER]: Connected to 127.0.0.1", "* [TRANSFER]: QUIT"},
         {"CWD /pub", "LIST a.txt"}},
        {"num negative", "0", "-4", "/pub/a.txt", "1", {"* [TRANSFER]: QUIT"}, {"CWD /pub"}},
        {"nothing matches", "0", "1", "/pub/*.none", "1", {"* [TRANSFER]: CWD /pub", "* [TRANSFER]: QUIT"},
         {"RETR a.txt"}},
        {"local folder missing", "1", "1", out + "/missing/*.txt", "1", {"* [TRANSFER]: QUIT"}, {"STOR a.txt"}},
        {"cd fails while building", "0", "1", "/nowhere/a.txt", "0",
         {"* [TRANSFER]: CWD /nowhere", "* [TRANSFER]: Transfer error: 550 No such folder."}, {"LIST a.txt"}},
        // A listed size that no integer holds is no whole number: the row's
        // download cannot begin.
        {"size beyond every integer", "0", "1", "huge.bin", "0",
         {"Debug: huge.bin (99999999999999999999)  " + out + "/huge.bin",
          "* [TRANSFER]: Transfer error: '99999999999999999999' is not a valid integer value"},
         {"RETR huge.bin"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each case keeps its command record free of earlier cases. Both rules
        // are loaded every time but take effect only for the cases that name /nowhere or huge.bin;
        // the latter exists only as a listing line.
        testsupport::ScriptedFtpServer server(
            "when CWD /nowhere : reply 550 No such folder.\n"
            "when LIST huge.bin : data-line -rw-r--r-- 1 o g 99999999999999999999 Jan 01 12:00 huge.bin\n");
        QDir().mkpath(server.rootPath("pub"));
        WriteFile(server.rootPath("pub/a.txt").toStdString(), "remote a");
        // Without this, lines from an earlier case could satisfy or break the log checks of the
        // present one.
        QFile::remove(agent.sandbox().logPath());

        JobSpec job;
        job.server(server.host(), server.port(), "u", "p").set("Files", "Type", c.type);
        // Leaving the key out is the case under test, which is not the same as writing it with an
        // empty value.
        if (!c.num.empty())
            job.set("Files", "Num", c.num);
        // A download needs the local folder as its destination. For the upload case the first
        // argument is the local mask, and the destination stays empty.
        job.entry(1, c.file1, c.type == "0" ? out : "");
        agent.write(job);
        const JobRun run = agent.run();

        // A failure here leaves the whole test, so the cases after it do not run.
        ASSERT_TRUE(run.result.finished);
        EXPECT_EQ(run.finished, c.finished);
        EXPECT_TRUE(run.jobDeleted);
        EXPECT_TRUE(LinesInOrder(run.lines, c.lines));
        // The huge.bin case does log its row, but even there the line that announces a transfer
        // must not appear.
        EXPECT_FALSE(AnyLineContains(run.lines, "Download [TRANSFER]: "));
        EXPECT_FALSE(AnyLineContains(run.lines, "Upload [TRANSFER]: "));
        // The log tells what the agent reported; this checks what really reached the server.
        for (const auto& command : server.commands())
            for (const auto& absent : c.absentCommands)
                EXPECT_NE(command, absent);
        EXPECT_EQ(ReadFile(out + "/a.txt"), "local a");
    }
}

// A row whose file the listing does not return (a name without a dot, which
// the masks never match) keeps a size of its own: the rows after it keep
// theirs, and a size beyond 32 bits is carried as it was listed (a text
// row, whose received size is never held against the listing: this
// server's listing overstates it). A remote source that cannot be removed
// is reported, and the next row goes on.
TEST(DownloadJob, RowsKeepTheirOwnSizesAndAFailedRemovalGoesOn)
{
    // 5368709120 is 5 * 2^30, above the 32-bit limit of 4294967296; cut to 32 bits it would show
    // as 1073741824. The file itself holds only 10 bytes. The DELE rule answers with a refusal, so
    // README stays on the server.
    testsupport::ScriptedFtpServer server(
        "when LIST big.iso : data-line -rw-r--r-- 1 o g 5368709120 Jan 01 12:00 big.iso\n"
        "when DELE README : reply 550 Permission denied.\n");
    WriteFile(server.rootPath("README").toStdString(), "read me\n");
    WriteFile(server.rootPath("big.iso").toStdString(), "not so big");
    WriteFile(server.rootPath("c.txt").toStdString(), "c");
    AgentJob agent;
    const std::string inbox = agent.folder("in");
    agent.write(JobSpec()
                    .server(server.host(), server.port(), "u", "p")
                    .set("FTP", "Remove Source", "1")
                    .set("Files", "Num", "3")
                    .entry(1, "README", inbox)
                    .entry(2, "big.iso", inbox, true)
                    .entry(3, "c.txt", inbox));
    const JobRun run = agent.run();

    EXPECT_EQ(run.finished, "1");
    EXPECT_EQ(ReadFile(inbox + "/README"), "read me\n");
    EXPECT_EQ(ReadFile(inbox + "/big.iso"), "not so big");
    EXPECT_EQ(ReadFile(inbox + "/c.txt"), "c");
    // Only the refused removal leaves its source behind; the two rows after it still remove
    // theirs.
    EXPECT_TRUE(QFile::exists(server.rootPath("README")));
    EXPECT_FALSE(QFile::exists(server.rootPath("big.iso")));
    EXPECT_FALSE(QFile::exists(server.rootPath("c.txt")));
    // README is announced with 0 bytes although 8 arrive, because no listing gave it a size. The
    // following rows show 5368709120 and 1, so the missing size has not shifted theirs.
    EXPECT_TRUE(LinesInOrder(run.lines, {"Debug: big.iso (5368709120)  " + inbox + "/big.iso",
                                         "Debug: c.txt (1)  " + inbox + "/c.txt",
                                         "Download [TRANSFER]: README -> " + inbox + "/README (0 bytes)",
                                         "Remove remote source file [TRANSFER]: README",
                                         "* [TRANSFER]: 550 Permission denied.",
                                         "Unable to remove file [TRANSFER]: README",
                                         "Download [TRANSFER]: big.iso -> " + inbox + "/big.iso (5368709120 bytes)",
                                         "Remove remote source file [TRANSFER]: big.iso",
                                         "Download [TRANSFER]: c.txt -> " + inbox + "/c.txt (1 bytes)",
                                         "Remove remote source file [TRANSFER]: c.txt"}));
    EXPECT_EQ(CountLines(run.lines, "Debug: README*"), 0u);
    // A refused removal gets its own message and does not count as a failed attempt, so the file
    // is not fetched again.
    EXPECT_EQ(CountLines(run.lines, "Unable to remove file*"), 1u);
    EXPECT_FALSE(AnyLineContains(run.lines, "*** Failed"));
    EXPECT_FALSE(AnyLineContains(run.lines, "Transfer error"));
}

TEST(DownloadJob, ListedNamesAreTakenWholeAndNeverLeaveTheDestination)
{
    // The backslashes are escaped twice, once for C++ and once for the script, so the listed name
    // is a\..\b with single ones. The RETR rule serves the same line for any name, so no files are
    // created on the server.
    testsupport::ScriptedFtpServer server(
        "when LIST : data-line -rw-r--r-- 1 o g 9 Jan 01 12:00 ../x ;"
        " data-line -rw-r--r-- 1 o g 9 Jan 01 12:00 a\\\\..\\\\b ;"
        " data-line -rw-r--r-- 1 o g 9 Jan 01 12:00 c:evil\n"
        "when RETR * : data-line payload\n");
    AgentJob agent;
    // Two levels deep on purpose: "../x" taken as a path would land in in/x, still inside the
    // sandbox, where the test can look for it.
    const std::string dest = agent.folder("in/deep");
    agent.write(JobSpec().server(server.host(), server.port(), "u", "p").set("Files", "Num", "1").entry(1, "*", dest));
    const JobRun run = agent.run();

    // Refusing one listed name does not spoil the run: the job still finishes with "1". The
    // fetched files hold "payload" plus CR LF, 7 + 2 = 9 bytes, which agrees with the listed size.
    EXPECT_EQ(run.finished, "1");
    // Backslashes and colons are characters of a name; a name with '/' gets no row.
    for (const char* name : {"a\\..\\b", "c:evil"})
        EXPECT_EQ(ReadFile(dest + "/" + name), "payload\r\n") << name;
    // Covers names resolved as paths as well as names cut down to their last part: in/deep/x and
    // in/deep/b lie in the destination itself but would mean that a listed name had been altered.
    for (const char* outside : {"in/x", "in/b", "x", "b", "in/evil", "evil", "in/deep/x", "in/deep/b"})
        EXPECT_FALSE(Exists(agent.path(outside))) << outside;
    EXPECT_TRUE(LinesInOrder(run.lines, {"Download [TRANSFER]: Name refused, not a file name in the destination folder  ../x",
                                         "Debug: a\\..\\b (9)  " + dest + "/a\\..\\b",
                                         "Debug: c:evil (9)  " + dest + "/c:evil",
                                         "Download [TRANSFER]: a\\..\\b -> " + dest + "/a\\..\\b (9 bytes)"}));
    // The refusal must come before the transfer, so the server may not even be asked for the
    // refused name.
    const auto commands = server.commands();
    EXPECT_EQ(std::find(commands.begin(), commands.end(), "RETR ../x"), commands.end());
}

TEST(DownloadJob, AJobFileThatCannotBeWrittenEndsTheJobLoad)
{
    testsupport::ScriptedFtpServer server;
    AgentJob agent;
    agent.write(JobSpec().server(server.host(), server.port(), "u", "p").set("Files", "Num", "0"));
    // Locked only after the job has been written and before the agent starts: the agent can still
    // read the job, as the host in its log shows, but cannot write to it.
    ImmutableFile locked(agent.jobPath());
    // Where the lock cannot be set, the condition under test does not arise, so the test is
    // skipped rather than failed.
    if (!locked.available())
        GTEST_SKIP() << "this file system cannot lock a file against its owner";
    const JobRun run = agent.run();

    ASSERT_TRUE(run.result.finished);
    EXPECT_EQ(run.result.exitCode, 0);
    // With the file locked no outcome can be recorded in it, so the value is absent rather than
    // "0", and the process still exits with 0.
    EXPECT_FALSE(run.finished.has_value());
    EXPECT_TRUE(LinesInOrder(run.lines, {"Debug: 127.0.0.1",
                                         "* [TRANSFER]: Connect error: Unable to write to " + agent.jobPath()}));
    EXPECT_FALSE(AnyLineContains(run.lines, "Connected to"));
    // The write error comes before any session: not even a USER reaches the server, although it is
    // running and reachable.
    EXPECT_TRUE(server.commands().empty());
}

} // namespace
