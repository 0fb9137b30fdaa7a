// A server that goes quiet in the middle of an attempt: the attempt fails
// once StallTimeout passes without a byte or a reply line, and the retry
// continues the file on a new connection.

#include "driver_harness.h"
#include "support/ftp_servers.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace jobtest;

namespace {

// One scripted stall and the traces it must leave; resumedCommand is compared as a whole string
// with the commands the server recorded.
struct Stall {
    const char* name;
    bool upload;
    const char* rule;
    const char* resumedCommand; // what the retry sends to continue the file
};

// The offset in REST is what the first attempt already stored: 40000 when the data stops midway,
// 100000 when the whole file arrived and just the final reply is missing. The upload continues
// with APPE, which must not repeat bytes, since the target is compared with the source afterwards.
const Stall kStalls[] = {
    {"download, data stops after 40000 bytes", false, "when RETR f.bin #1 : data-stall 40000\n", "REST 40000"},
    {"download, no final reply after the data", false, "when RETR f.bin #1 : no-final\n", "REST 100000"},
    {"upload, no final reply after the data", true, "when STOR f.bin #1 : no-final\n", "APPE f.bin"},
};

TEST(StalledServer, TheAttemptFailsAndTheRetryContinuesTheFile)
{
    for (const Stall& s : kStalls) {
        SCOPED_TRACE(s.name);
        testsupport::ScriptedFtpServer server(s.rule);
        DriverRun driver;
        const std::string local = driver.folder("local");
        const std::string source = s.upload ? local + "/f.bin" : server.rootPath("f.bin").toStdString();
        const std::string target = s.upload ? server.rootPath("f.bin").toStdString() : local + "/f.bin";
        const std::string data = BinaryData(100000, 3);
        WriteFile(source, data);
        // A download names the file as the server knows it and gives the local folder as Dest; an
        // upload gives the full local path and leaves Dest empty.
        driver.write(JobSpec()
                         .server(server.host(), server.port(), "u", "p")
                         .set("FTP", "StallTimeout", "1")
                         .set("Files", "Type", s.upload ? "1" : "0")
                         .set("Files", "Num", "1")
                         .entry(1, s.upload ? source : "f.bin", s.upload ? "" : local));
        const DriverOutcome run = driver.run();

        EXPECT_EQ(run.error, "");
        EXPECT_EQ(run.finished, "1");
        EXPECT_TRUE(ReadFile(target) == data) << "the target is not the source whole";
        const std::string step = s.upload ? "Upload [TRANSFER]: " : "Download [TRANSFER]: ";
        // This text has no star at either end, so it must equal the line; the next check matches
        // by prefix. One hit for both means the stall was the sole failure.
        EXPECT_EQ(CountLines(run.lines, step + "*** Failed  no data for 1 seconds"), 1u);
        EXPECT_EQ(CountLines(run.lines, step + "*** Failed  *"), 1u);
        const auto commands = server.commands();
        EXPECT_NE(std::find(commands.begin(), commands.end(), s.resumedCommand), commands.end())
            << "the retry did not continue the file with " << s.resumedCommand;
        // One login belongs to the stalled attempt and one to the retry, so two shows that the
        // retry opened its own session.
        EXPECT_EQ(std::count(commands.begin(), commands.end(), "USER u"), 2) << "the retry did not log in again";
    }
}

} // namespace
