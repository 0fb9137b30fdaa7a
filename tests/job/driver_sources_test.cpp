// What a retry may continue: a source replaced during the pause is sent
// whole, never spliced onto the part of the old one; a file that arrives
// short (or, resumed, too long) is not taken as done and its source stays.

#include "driver_harness.h"
#include "support/ftp_servers.h"

#include <gtest/gtest.h>

#include <QFile>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <functional>
#include <memory>

using namespace jobtest;

namespace {

using Lines = std::vector<std::string>;

// Runs f once the n-th retry pause has begun.
void OnPause(DriverRun& driver, int n, std::function<void()> f)
{
    auto pauses = std::make_shared<int>(0);
    driver.view.onCall = [pauses, n, f](const std::string& call) {
        if (call == "status Retrying in 10 seconds..." && ++*pauses == n)
            f();
    };
}

// Moves a file's modification time by whole minutes (the listing's
// resolution), so that a listing tells the two apart.
void ShiftModificationTime(const std::string& path, int minutes)
{
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    const timeval times[2] = {{st.st_atime, 0}, {st.st_mtime + minutes * 60, 0}};
    ASSERT_EQ(::utimes(path.c_str(), times), 0);
}

std::size_t Count(const Lines& commands, const std::string& prefix)
{
    return static_cast<std::size_t>(std::count_if(commands.begin(), commands.end(), [&](const std::string& c) {
        return c.rfind(prefix, 0) == 0;
    }));
}

// --- a source replaced during the pause -------------------------------------------

struct Replacement {
    const char* name;
    std::function<std::string(const std::string& old)> replace; // the new content; empty: the old one stays
    bool moveTime; // the replacement also gets another modification time
};

const Replacement kReplacements[] = {
    {"larger", [](const std::string&) { return BinaryData(150000, 7); }, false},
    {"grown by appending", [](const std::string& old) { return old + BinaryData(20000, 7); }, false},
    {"same size, another time", [](const std::string&) { return BinaryData(100000, 7); }, true},
    {"unchanged", [](const std::string&) { return std::string(); }, false},
};

// The first transfer breaks after 40000 bytes; during the pause the source
// is replaced. The retry sends the new file whole; an unchanged source
// still resumes.
TEST(ReplacedSource, IsSentWholeAndNeverSpliced)
{
    for (const bool upload : {false, true}) {
        for (const Replacement& r : kReplacements) {
            SCOPED_TRACE(std::string(upload ? "upload, " : "download, ") + r.name);
            testsupport::ScriptedFtpServer server(upload ? "when STOR f.bin #1 : data-limit 40000\n"
                                                         : "when RETR f.bin #1 : data-limit 40000\n");
            DriverRun driver;
            const std::string local = driver.folder("local");
            const std::string source = upload ? local + "/f.bin" : server.rootPath("f.bin").toStdString();
            const std::string target = upload ? server.rootPath("f.bin").toStdString() : local + "/f.bin";
            const std::string old = BinaryData(100000, 1);
            WriteFile(source, old);
            std::string expected = old;
            OnPause(driver, 1, [&] {
                const std::string fresh = r.replace(old);
                if (fresh.empty())
                    return;
                WriteFile(source, fresh);
                if (r.moveTime)
                    ShiftModificationTime(source, 5);
                expected = fresh;
            });
            driver.write(JobSpec()
                             .server(server.host(), server.port(), "u", "p")
                             .set("Files", "Type", upload ? "1" : "0")
                             .set("Files", "Num", "1")
                             .entry(1, upload ? source : "f.bin", upload ? "" : local));
            const DriverOutcome run = driver.run();

            EXPECT_EQ(run.finished, "1");
            EXPECT_TRUE(ReadFile(target) == expected) << "the target is not the source whole";
            const bool replaced = expected != old;
            const std::string step = upload ? "Upload [TRANSFER]: " : "Download [TRANSFER]: ";
            EXPECT_EQ(CountLines(run.lines, step + "Source changed, transferring the whole file  f.bin"),
                      replaced ? 1u : 0u);
            const auto commands = server.commands();
            EXPECT_EQ(Count(commands, upload ? "APPE" : "REST"), replaced ? 0u : 1u);
            EXPECT_EQ(Count(commands, upload ? "STOR" : "RETR"), upload && !replaced ? 1u : 2u);
            EXPECT_EQ(CountLines(run.lines, step + "*** Failed  *"), 1u);
        }
    }
}

// --- a refused download ------------------------------------------------------------

// The local folder holds yesterday's file; the server refuses RETR. The
// local file stays as it was, attempt after attempt, until the cancel.
TEST(RefusedRetr, LeavesTheExistingLocalFileAsItWas)
{
    testsupport::ScriptedFtpServer server("when RETR x.bin : reply 550 x.bin: Permission denied.\n");
    WriteFile(server.rootPath("x.bin").toStdString(), "today's file");
    DriverRun driver;
    const std::string local = driver.folder("local");
    WriteFile(local + "/x.bin", "yesterday's file");
    driver.write(JobSpec().server(server.host(), server.port(), "u", "p").set("Files", "Num", "1").entry(1, "x.bin", local));
    OnPause(driver, 2, [&driver] { driver.cancel(); });
    const DriverOutcome run = driver.run();

    EXPECT_EQ(run.finished, "1");
    EXPECT_EQ(ReadFile(local + "/x.bin"), "yesterday's file");
    EXPECT_EQ(CountLines(run.lines, "Download [TRANSFER]: *** Failed  550 x.bin: Permission denied."), 3u);
    EXPECT_EQ(Count(server.commands(), "REST"), 0u);
}

// --- a transfer that ends short (or, resumed, too long) -----------------------------

// A 226 after a short data connection: the attempt fails, the retry
// resumes, and the source is removed only once the file is whole.
TEST(ShortTransfer, FailsTheAttemptAndTheSourceGoesOnlyWhenTheFileIsWhole)
{
    for (const bool upload : {false, true}) {
        SCOPED_TRACE(upload ? "upload" : "download");
        // Downloads: the server sends 30000 bytes and calls it complete.
        // Uploads: the server holds only 30000 bytes of a complete STOR
        // (what a cut TLS upload leaves).
        testsupport::ScriptedFtpServer server(upload ? ""
                                                     : "when RETR f.bin #1 : data-limit 30000 ; final 226 Transfer complete.\n");
        DriverRun driver;
        const std::string local = driver.folder("local");
        const std::string data = BinaryData(100000);
        const std::string remote = server.rootPath("f.bin").toStdString();
        const std::string source = upload ? local + "/f.bin" : remote;
        const std::string target = upload ? remote : local + "/f.bin";
        WriteFile(source, data);
        if (upload) {
            auto cut = std::make_shared<bool>(false);
            driver.view.onCall = [cut, remote](const std::string& call) {
                const std::string complete = " [TRANSFER]: 226 Transfer complete.";
                if (!*cut && call.size() > complete.size() &&
                    call.compare(call.size() - complete.size(), complete.size(), complete) == 0) {
                    *cut = true;
                    ::truncate(remote.c_str(), 30000);
                }
            };
        }
        driver.write(JobSpec()
                         .server(server.host(), server.port(), "u", "p")
                         .set("FTP", "Remove Source", "1")
                         .set("Files", "Type", upload ? "1" : "0")
                         .set("Files", "Num", "1")
                         .entry(1, upload ? source : "f.bin", upload ? "" : local));
        const DriverOutcome run = driver.run();

        EXPECT_EQ(run.finished, "1");
        EXPECT_TRUE(ReadFile(target) == data) << "the target is not whole";
        EXPECT_FALSE(Exists(source));
        const std::string step = upload ? "Upload [TRANSFER]: " : "Download [TRANSFER]: ";
        const std::string reason = upload ? "the server holds 30000 of 100000 bytes" : "received 30000 of 100000 bytes";
        const std::string removal = upload ? "Remove local source file [TRANSFER]: " + source
                                           : "Remove remote source file [TRANSFER]: f.bin";
        EXPECT_TRUE(LinesInOrder(run.lines, {step + "*** Failed  " + reason, step + "Try nr. 1  f.bin",
                                             upload ? "* [TRANSFER]: APPE f.bin" : "* [TRANSFER]: REST RETR f.bin",
                                             removal}));
        EXPECT_EQ(CountLines(run.lines, removal), 1u);
        EXPECT_EQ(CountLines(run.lines, step + "*** Failed  *"), 1u);
    }
}

// A server that answers 350 to REST and then sends the file from its start:
// the resumed file ends longer than listed, the attempt fails, and the row
// is sent whole from then on.
TEST(ShortTransfer, AResumedDownloadLongerThanListedIsSentWholeAgain)
{
    testsupport::ScriptedFtpServer server("when RETR f.bin #1 : data-limit 40000\n"
                                          "when REST : reply 350 Restarting.\n");
    const std::string data = BinaryData(100000);
    WriteFile(server.rootPath("f.bin").toStdString(), data);
    DriverRun driver;
    const std::string local = driver.folder("local");
    driver.write(JobSpec().server(server.host(), server.port(), "u", "p").set("Files", "Num", "1").entry(1, "f.bin", local));
    const DriverOutcome run = driver.run();

    EXPECT_EQ(run.finished, "1");
    EXPECT_TRUE(ReadFile(local + "/f.bin") == data);
    EXPECT_TRUE(LinesInOrder(run.lines, {"Download [TRANSFER]: *** Failed  426 *", "Download [TRANSFER]: Try nr. 1  f.bin",
                                         "* [TRANSFER]: REST RETR f.bin",
                                         "Download [TRANSFER]: *** Failed  received 140000 of 100000 bytes",
                                         "Download [TRANSFER]: Try nr. 2  f.bin", "* [TRANSFER]: RETR f.bin"}));
    const auto commands = server.commands();
    EXPECT_EQ(Count(commands, "REST"), 1u);
    EXPECT_EQ(commands.back() == "QUIT" ? commands[commands.size() - 2] : commands.back(), "RETR f.bin");
    EXPECT_EQ(CountLines(run.lines, "Download [TRANSFER]: *** Failed  *"), 2u);
}

// What the check leaves alone: a row the listing did not show (a name
// without a dot, which the masks never match), whose size nobody knows;
// and an upload whose file the server does not list afterwards (a drop
// box), whose source then stays.
TEST(ShortTransfer, RowsWithoutAListedSizeAreNotChecked)
{
    {
        SCOPED_TRACE("download of an unlisted name");
        testsupport::ScriptedFtpServer server("when RETR README : data-limit 3 ; final 226 Transfer complete.\n");
        WriteFile(server.rootPath("README").toStdString(), "read me, all of it");
        DriverRun driver;
        const std::string local = driver.folder("local");
        driver.write(JobSpec().server(server.host(), server.port(), "u", "p").set("Files", "Num", "1").entry(1, "README", local));
        const DriverOutcome run = driver.run();
        EXPECT_EQ(run.finished, "1");
        EXPECT_EQ(ReadFile(local + "/README"), "rea");
        EXPECT_FALSE(AnyLineContains(run.lines, "*** Failed"));
    }
    {
        SCOPED_TRACE("upload to a drop box");
        testsupport::ScriptedFtpServer server("when LIST : reply 550 Permission denied.\n");
        DriverRun driver;
        const std::string local = driver.folder("local");
        WriteFile(local + "/f.bin", BinaryData(5000));
        driver.write(JobSpec()
                         .server(server.host(), server.port(), "u", "p")
                         .set("FTP", "Remove Source", "1")
                         .set("Files", "Type", "1")
                         .set("Files", "Num", "1")
                         .entry(1, local + "/f.bin", ""));
        const DriverOutcome run = driver.run();
        EXPECT_EQ(run.finished, "1");
        EXPECT_TRUE(ReadFile(server.rootPath("f.bin").toStdString()) == BinaryData(5000));
        EXPECT_TRUE(Exists(local + "/f.bin"));
        EXPECT_TRUE(LinesInOrder(run.lines, {"Upload [TRANSFER]: No size listed by the server, the source is kept  f.bin",
                                             "Unable to remove file [TRANSFER]: " + local + "/f.bin"}));
        EXPECT_FALSE(AnyLineContains(run.lines, "Remove local source file"));
        EXPECT_FALSE(AnyLineContains(run.lines, "*** Failed"));
    }
}

} // namespace
