// Whole upload jobs against pyftpdlib: local wildcards, the remote folder,
// text and binary rows, and the removal of local sources.

#include "e2e_support.h"
#include "support/ftp_servers.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <iostream>

using namespace jobtest;

namespace {

// One agent run covers both rows. The sources are prepared so that each takes a different path: a
// read-only file, one that may resist deletion, an upper-case name, a hidden file, a folder that
// fits the wildcard and a text file.
TEST(UploadJob, WildcardIntoARemoteFolderRemovesTheSentSourcesAndGoesOnPastOneItCannot)
{
    testsupport::PyFtpdServer server;
    QDir().mkpath(server.rootPath("incoming"));
    AgentJob agent;
    const std::string out = agent.folder("Out");
    const std::string docs = agent.folder("Docs");
    // The three sizes differ, so the byte counts in the expected log lines tell the files apart:
    // 150000, 20000 and 1.
    const std::string a = BinaryData(150000, 1), b = BinaryData(20000, 2), c = BinaryData(1, 3);
    const std::string text = "first line\nsecond line\n";
    WriteFile(out + "/a.csv", a);
    WriteFile(out + "/b.csv", b);
    WriteFile(out + "/C.CSV", c);
    WriteFile(out + "/.hidden.csv", "hidden");
    agent.folder("Out/sub.csv");
    WriteFile(docs + "/notes.txt", text);
    // Deleting a file needs write permission on its folder, not on the file, so a.csv is still
    // expected to be gone after the run.
    ASSERT_EQ(::chmod((out + "/a.csv").c_str(), 0444), 0); // read-only files are sent too
    // The lock comes after b.csv has its content. Locals are destroyed in reverse order, so stuck
    // goes before agent, whose folder holds the file.
    ImmutableFile stuck(out + "/b.csv");

    agent.write(JobSpec()
                    .server(server.host(), server.port(), server.user(), server.password())
                    .set("FTP", "Remove Source", "1")
                    .set("Files", "Type", "1")
                    .set("Files", "Num", "2")
                    .entry(1, out + "/*.csv", "incoming", false)
                    .entry(2, docs + "/notes.txt", "", true));
    const JobRun run = agent.run();

    ASSERT_TRUE(run.result.finished);
    EXPECT_EQ(run.finished, "1");
    EXPECT_TRUE(run.jobDeleted);
    EXPECT_EQ(ReadFile(server.rootPath("incoming/a.csv").toStdString()), a);
    EXPECT_EQ(ReadFile(server.rootPath("incoming/b.csv").toStdString()), b);
    EXPECT_EQ(ReadFile(server.rootPath("incoming/C.CSV").toStdString()), c);
    // Sent as TYPE A, yet the stored copy must equal the local text, with its plain \n line ends.
    EXPECT_EQ(ReadFile(server.rootPath("incoming/notes.txt").toStdString()), text);
    EXPECT_FALSE(QFile::exists(server.rootPath("incoming/.hidden.csv")));
    // b.csv is left out here, because whether it goes depends on the lock; the branch on
    // stuck.available() below deals with it.
    EXPECT_FALSE(Exists(out + "/a.csv"));
    EXPECT_FALSE(Exists(out + "/C.CSV"));
    EXPECT_FALSE(Exists(docs + "/notes.txt"));
    EXPECT_TRUE(Exists(out + "/.hidden.csv"));

    const auto& lines = run.lines;
    const auto row = [&](const std::string& name, std::size_t size) {
        return "Upload [TRANSFER]: " + out + "/" + name + " -> " + name + " (" + std::to_string(size) + " bytes)";
    };
    // The three Debug lines come before the first Upload line: the wildcard is expanded in full
    // before anything is sent. C.CSV leads because upper-case letters sort before lower-case ones
    // in byte order.
    EXPECT_TRUE(LinesInOrder(
        lines, {"* [TRANSFER]: Connected to 127.0.0.1", "* [TRANSFER]: CWD incoming",
                "Debug: " + out + "/C.CSV  incoming/C.CSV", "Debug: " + out + "/a.csv  incoming/a.csv",
                "Debug: " + out + "/b.csv  incoming/b.csv", row("C.CSV", 1), "* [TRANSFER]: TYPE I",
                "* [TRANSFER]: STOR C.CSV", "Remove local source file [TRANSFER]: " + out + "/C.CSV", row("a.csv", a.size()),
                "* [TRANSFER]: TYPE I", "* [TRANSFER]: STOR a.csv",
                "Remove local source file [TRANSFER]: " + out + "/a.csv", row("b.csv", b.size()),
                "* [TRANSFER]: STOR b.csv", "Remove local source file [TRANSFER]: " + out + "/b.csv",
                "Upload [TRANSFER]: " + docs + "/notes.txt -> notes.txt (" + std::to_string(text.size()) + " bytes)",
                "* [TRANSFER]: TYPE A", "* [TRANSFER]: STOR notes.txt",
                "Remove local source file [TRANSFER]: " + docs + "/notes.txt", "* [TRANSFER]: QUIT"}));
    EXPECT_FALSE(AnyLineContains(lines, "*** Failed"));
    EXPECT_FALSE(AnyLineContains(lines, "hidden"));
    EXPECT_FALSE(AnyLineContains(lines, server.password()));

    // The one source that cannot be deleted is reported, and the rows after
    // it are sent all the same.
    if (stuck.available()) {
        EXPECT_TRUE(Exists(out + "/b.csv"));
        EXPECT_TRUE(LinesInOrder(lines, {"Remove local source file [TRANSFER]: " + out + "/b.csv",
                                         "Unable to remove file [TRANSFER]: " + out + "/b.csv",
                                         "Upload [TRANSFER]: " + docs + "/notes.txt -> notes.txt (" +
                                             std::to_string(text.size()) + " bytes)"}));
        // Exactly one report means that the failed removal is not logged again later in the job.
        EXPECT_EQ(CountLines(lines, "Unable to remove file [TRANSFER]: " + out + "/b.csv"), 1u);
    } else {
        std::cerr << "note: this file system cannot lock b.csv against deletion; the failed removal is not checked\n";
    }
}

// A job value longer than 1023 characters is read as its first 1023: here a
// remote folder padded with slashes, which the server still finds.
TEST(UploadJob, ALongValueIsReadAsItsFirst1023Characters)
{
    testsupport::ScriptedFtpServer server;
    QDir().mkpath(server.rootPath("incoming"));
    AgentJob agent;
    const std::string out = agent.folder("out");
    WriteFile(out + "/a.txt", "a");
    // The value has 8 + 1492 = 1500 characters; cut keeps "incoming" and the first 1015 slashes.
    const std::string dest = "incoming" + std::string(1492, '/');
    const std::string cut = dest.substr(0, 1023);
    agent.write(JobSpec()
                    .server(server.host(), server.port(), "u", "p")
                    .set("Files", "Type", "1")
                    .set("Files", "Num", "1")
                    .entry(1, out + "/*.txt", dest));
    const JobRun run = agent.run();

    EXPECT_EQ(run.finished, "1");
    EXPECT_EQ(ReadFile(server.rootPath("incoming/a.txt").toStdString()), "a");
    EXPECT_TRUE(LinesInOrder(server.commands(), {"CWD " + cut, "STOR a.txt"}));
    // Text on both sides fixes the length: 1015 slashes from cut and one joining slash must stand
    // between "incoming" and a.txt, so a cut at another length would not match.
    EXPECT_TRUE(LinesInOrder(run.lines, {"Debug: " + out + "/a.txt  " + cut + "/a.txt"}));
}

} // namespace
