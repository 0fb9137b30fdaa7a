// What a retry may continue: a source replaced during the pause is sent
// whole, never spliced onto the part of the old one; a file that arrives
// short (or, resumed, too long) is not taken as done and its source stays.

#include "driver_harness.h"
#include "support/ftp_servers.h"

#include <gtest/gtest.h>

#include <QFile>

#include <sys/stat.h>
#include <sys/time.h>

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

} // namespace
