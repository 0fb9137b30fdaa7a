// Retries of whole jobs: which commands a retry sends (resume or whole
// file), against the scripted server playing the replies of real servers,
// and against pyftpdlib with a broken first transfer. Every retry costs the
// agent's 10-second pause.

#include "e2e_support.h"
#include "support/ftp_servers.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace jobtest;

namespace {

std::string TextData(std::size_t size)
{
    std::string text;
    for (int line = 0; text.size() < size; ++line)
        text += "line " + std::to_string(line) + " of a text file that the server may convert\n";
    text.resize(size);
    return text;
}

struct FaultCase {
    const char* name;
    bool upload;
    bool ascii;
    std::string script;
    bool oldTarget; // a different file of the same name waits at the destination
    std::vector<std::string> commands; // in order, among all the server received
    std::vector<std::pair<std::string, int>> counts; // commands beginning so, and how many
    int retries;
};

void PrintTo(const FaultCase& c, std::ostream* os)
{
    *os << c.name;
}

// What three real servers answer when asked to resume a text transfer.
const std::string kVsftpd = "when RETR after=REST type=A : reply 550 No support for resume of ASCII transfer.\n"
                            "when APPE type=A : reply 550 No support for resume of ASCII transfer.\n";
const std::string kProftpd = "when REST type=A : reply 501 Resuming transfers not allowed in ASCII mode.\n"
                             "when APPE type=A : reply 501 Resuming transfers not allowed in ASCII mode.\n";
const std::string kPureFtpd = "when RETR after=REST : reply 503 Bad sequence of commands.\n"
                              "when APPE after=REST : reply 503 Bad sequence of commands.\n";
const std::string kBreakRetr = "when RETR f.txt #1 : data-limit 40000\n";
const std::string kBreakStor = "when STOR f.txt #1 : data-limit 40000\n";

const FaultCase kFaultCases[] = {
    // A first attempt that fails before any byte of this row moved never
    // continues an older file of the same name.
    {"DownloadOverAnOldLocalFileLostBeforeRetr", false, false, "when TYPE I #1 : reply 200 Type set to I. ; close\n", true,
     {"LIST f.bin", "RETR f.bin"}, {{"REST", 0}, {"RETR", 1}}, 1},
    {"UploadOverAnOldRemoteFileRefusedAtStor", true, false, "when STOR f.bin #1 : reply 452 Insufficient storage.\n",
     true, {"STOR f.bin", "STOR f.bin"}, {{"APPE", 0}, {"LIST", 0}}, 1},
    // Text rows are never resumed.
    {"AsciiDownloadVsftpd", false, true, kBreakRetr + kVsftpd, false, {"RETR f.txt", "RETR f.txt"}, {{"REST", 0}}, 1},
    {"AsciiDownloadProftpd", false, true, kBreakRetr + kProftpd, false, {"RETR f.txt", "RETR f.txt"}, {{"REST", 0}}, 1},
    {"AsciiDownloadPureFtpd", false, true, kBreakRetr + kPureFtpd, false, {"RETR f.txt", "RETR f.txt"}, {{"REST", 0}}, 1},
    {"AsciiUploadVsftpd", true, true, kBreakStor + kVsftpd, false, {"STOR f.txt", "STOR f.txt"},
     {{"APPE", 0}, {"REST", 0}}, 1},
    {"AsciiUploadProftpd", true, true, kBreakStor + kProftpd, false, {"STOR f.txt", "STOR f.txt"},
     {{"APPE", 0}, {"REST", 0}}, 1},
    {"AsciiUploadPureFtpd", true, true, kBreakStor + kPureFtpd, false, {"STOR f.txt", "STOR f.txt"},
     {{"APPE", 0}, {"REST", 0}}, 1},
    // A refused resume makes the row send whole files from then on.
    {"BinaryDownloadRestRefused", false, false,
     "when RETR f.bin #1 : data-limit 40000\nwhen REST : reply 501 Bad parameter.\n", false,
     {"RETR f.bin", "REST 40000", "RETR f.bin"}, {{"REST", 1}, {"RETR", 2}}, 2},
    {"BinaryUploadAppeRefused", true, false,
     "when STOR f.bin #1 : data-limit 40000\nwhen APPE : reply 503 Bad sequence of commands.\n", false,
     {"STOR f.bin", "LIST f.bin", "APPE f.bin", "STOR f.bin"}, {{"APPE", 1}, {"STOR", 2}}, 2},
};

class RetryJob : public ::testing::TestWithParam<FaultCase> {};

TEST_P(RetryJob, EndsWithTheSourceFileAndSendsOnlyTheseCommands)
{
    const FaultCase& c = GetParam();
    const std::string name = c.ascii ? "f.txt" : "f.bin";
    const std::string data = c.ascii ? TextData(100000) : BinaryData(100000);
    testsupport::ScriptedFtpServer server(c.script);
    AgentJob agent;
    const std::string local = agent.folder("local") + "/" + name;
    const std::string remote = server.rootPath(QString::fromStdString(name)).toStdString();
    const std::string source = c.upload ? local : remote;
    const std::string target = c.upload ? remote : local;
    WriteFile(source, data);
    if (c.oldTarget)
        WriteFile(target, BinaryData(c.upload ? 50000 : 5000, 9));

    agent.write(JobSpec()
                    .server(server.host(), server.port(), "u", "p")
                    .set("Files", "Type", c.upload ? "1" : "0")
                    .set("Files", "Num", "1")
                    .entry(1, c.upload ? local : name, c.upload ? "" : agent.path("local"), c.ascii));
    const JobRun run = agent.run();

    ASSERT_TRUE(run.result.finished);
    EXPECT_EQ(run.finished, "1");
    EXPECT_TRUE(ReadFile(target) == data) << "the transferred file differs from its source";

    const auto commands = server.commands();
    EXPECT_TRUE(LinesInOrder(commands, c.commands));
    for (const auto& [prefix, count] : c.counts)
        EXPECT_EQ(std::count_if(commands.begin(), commands.end(),
                                [&](const std::string& line) { return line.rfind(prefix, 0) == 0; }),
                  count)
            << prefix;

    // Each failure is followed by its retry; no more retries than that.
    const std::string step = c.upload ? "Upload [TRANSFER]: " : "Download [TRANSFER]: ";
    std::vector<std::string> expected;
    for (int n = 1; n <= c.retries; ++n) {
        expected.push_back(step + "*** Failed  *");
        expected.push_back(step + "Try nr. " + std::to_string(n) + "  " + name);
    }
    EXPECT_TRUE(LinesInOrder(run.lines, expected));
    EXPECT_EQ(CountLines(run.lines, step + "*** Failed  *"), static_cast<std::size_t>(c.retries));
    EXPECT_EQ(CountLines(run.lines, step + "Try nr. *"), static_cast<std::size_t>(c.retries));
}

INSTANTIATE_TEST_SUITE_P(ScriptedServer, RetryJob, ::testing::ValuesIn(kFaultCases),
                         [](const auto& info) { return std::string(info.param.name); });

// pyftpdlib itself: a text row and a binary row whose first transfers break.
// The text row completes on its first retry with a whole transfer, the
// binary row is resumed where it broke.
TEST(RetryJobOnPyftpdlib, DownloadRowsCompleteOnTheFirstRetry)
{
    const std::string text = TextData(100000);
    const std::string binary = BinaryData(100000);
    FaultyPyFtpd server({{"RETR", "f.txt", 40000}, {"RETR", "f.bin", 40000}});
    WriteFile(server.rootPath("f.txt"), text);
    WriteFile(server.rootPath("f.bin"), binary);
    AgentJob agent;
    const std::string inbox = agent.folder("in");
    agent.write(JobSpec()
                    .server(server.host(), server.port(), server.user(), server.password())
                    .set("Files", "Num", "2")
                    .entry(1, "f.txt", inbox, true)
                    .entry(2, "f.bin", inbox, false));
    const JobRun run = agent.run();

    EXPECT_EQ(run.finished, "1");
    EXPECT_TRUE(ReadFile(inbox + "/f.txt") == WithCrLf(text));
    EXPECT_TRUE(ReadFile(inbox + "/f.bin") == binary);
    EXPECT_TRUE(LinesInOrder(run.lines, {"Download [TRANSFER]: f.txt -> " + inbox + "/f.txt (100000 bytes)",
                                         "* [TRANSFER]: RETR f.txt",
                                         "Download [TRANSFER]: *** Failed  426 Connection closed; transfer aborted.",
                                         "Download [TRANSFER]: Try nr. 1  f.txt", "* [TRANSFER]: TYPE A",
                                         "* [TRANSFER]: RETR f.txt", "* [TRANSFER]: 226 Transfer complete.",
                                         "Download [TRANSFER]: f.bin -> " + inbox + "/f.bin (100000 bytes)",
                                         "* [TRANSFER]: RETR f.bin",
                                         "Download [TRANSFER]: *** Failed  426 Connection closed; transfer aborted.",
                                         "Download [TRANSFER]: Try nr. 1  f.bin", "* [TRANSFER]: TYPE I",
                                         "* [TRANSFER]: REST RETR f.bin",
                                         "* [TRANSFER]: 350 Restarting at position 40000.",
                                         "* [TRANSFER]: 226 Transfer complete."}));
    EXPECT_EQ(CountLines(run.lines, "* [TRANSFER]: REST RETR f.txt"), 0u);
    EXPECT_FALSE(AnyLineContains(run.lines, "Try nr. 2"));
}

TEST(RetryJobOnPyftpdlib, UploadRowsCompleteOnTheFirstRetry)
{
    const std::string text = TextData(100000);
    const std::string binary = BinaryData(100000);
    FaultyPyFtpd server({{"STOR", "f.txt", 40000}, {"STOR", "f.bin", 40000}});
    AgentJob agent;
    const std::string out = agent.folder("out");
    WriteFile(out + "/f.txt", text);
    WriteFile(out + "/f.bin", binary);
    agent.write(JobSpec()
                    .server(server.host(), server.port(), server.user(), server.password())
                    .set("Files", "Type", "1")
                    .set("Files", "Num", "2")
                    .entry(1, out + "/f.txt", "", true)
                    .entry(2, out + "/f.bin", "", false));
    const JobRun run = agent.run();

    EXPECT_EQ(run.finished, "1");
    EXPECT_TRUE(ReadFile(server.rootPath("f.txt")) == text);
    EXPECT_TRUE(ReadFile(server.rootPath("f.bin")) == binary);
    EXPECT_TRUE(LinesInOrder(run.lines, {"Upload [TRANSFER]: " + out + "/f.txt -> f.txt (100000 bytes)",
                                         "* [TRANSFER]: STOR f.txt", "Upload [TRANSFER]: *** Failed  *",
                                         "Upload [TRANSFER]: Try nr. 1  f.txt", "* [TRANSFER]: STOR f.txt",
                                         "Upload [TRANSFER]: " + out + "/f.bin -> f.bin (100000 bytes)",
                                         "* [TRANSFER]: STOR f.bin", "Upload [TRANSFER]: Try nr. 1  f.bin",
                                         "* [TRANSFER]: LIST f.bin", "* [TRANSFER]: APPE f.bin",
                                         "* [TRANSFER]: 226 Transfer complete."}));
    EXPECT_EQ(CountLines(run.lines, "* [TRANSFER]: APPE f.txt"), 0u);
    EXPECT_FALSE(AnyLineContains(run.lines, "Try nr. 2"));
}

} // namespace
