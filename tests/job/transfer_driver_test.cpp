// The transfer driver in this process, with a retry pause of zero: which
// commands a retry sends (resume or whole file) against the scripted server
// playing the replies of real servers and against pyftpdlib with broken
// first transfers, re-dial before a retry, a cancel and a close while a row
// is tried, the transfer list the entries build and the removal of sources.

#include "driver_harness.h"
#include "support/ftp_servers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <cstdlib>

using namespace jobtest;

namespace {

std::size_t CountCalls(const std::vector<std::string>& calls, const std::string& call)
{
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call));
}

// --- retries against the scripted server ---------------------------------------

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
    // A retry whose listing no longer shows the partial file sends it whole.
    {"BinaryUploadPartialFileGone", true, false,
     "when STOR f.bin #1 : data-limit 40000\nwhen LIST f.bin : data-line total 0\n", false,
     {"STOR f.bin", "LIST f.bin", "STOR f.bin"}, {{"APPE", 0}, {"STOR", 2}}, 1},
};

class RetryRow : public ::testing::TestWithParam<FaultCase> {};

TEST_P(RetryRow, EndsWithTheSourceFileAndSendsOnlyTheseCommands)
{
    const FaultCase& c = GetParam();
    const std::string name = c.ascii ? "f.txt" : "f.bin";
    const std::string data = c.ascii ? TextData(100000) : BinaryData(100000);
    testsupport::ScriptedFtpServer server(c.script);
    DriverRun driver;
    const std::string local = driver.folder("local") + "/" + name;
    const std::string remote = server.rootPath(QString::fromStdString(name)).toStdString();
    const std::string source = c.upload ? local : remote;
    const std::string target = c.upload ? remote : local;
    WriteFile(source, data);
    if (c.oldTarget)
        WriteFile(target, BinaryData(c.upload ? 50000 : 5000, 9));

    driver.write(JobSpec()
                     .server(server.host(), server.port(), "u", "p")
                     .set("Files", "Type", c.upload ? "1" : "0")
                     .set("Files", "Num", "1")
                     .entry(1, c.upload ? local : name, c.upload ? "" : driver.path("local"), c.ascii));
    const DriverOutcome run = driver.run();

    EXPECT_EQ(run.error, "");
    EXPECT_EQ(run.finished, "1");
    // The scripted server stores a text upload as it came: with CR LF.
    EXPECT_TRUE(ReadFile(target) == (c.upload && c.ascii ? WithCrLf(data) : data))
        << "the transferred file differs from its source";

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
    // The status line announces each pause as the agent's own pause.
    EXPECT_EQ(CountCalls(driver.view.calls, "status Retrying in 10 seconds..."), static_cast<std::size_t>(c.retries));
    EXPECT_EQ(CountCalls(driver.view.calls, "status ..."), static_cast<std::size_t>(c.retries));
}

INSTANTIATE_TEST_SUITE_P(ScriptedServer, RetryRow, ::testing::ValuesIn(kFaultCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- retries against pyftpdlib ------------------------------------------------------

// A text row and a binary row whose first transfers break. The text row
// completes on its first retry with a whole transfer, the binary row is
// resumed where it broke.
TEST(RetryOnPyftpdlib, DownloadRowsCompleteOnTheFirstRetry)
{
    const std::string text = TextData(100000);
    const std::string binary = BinaryData(100000);
    FaultyPyFtpd server({{"RETR", "f.txt", 40000}, {"RETR", "f.bin", 40000}});
    WriteFile(server.rootPath("f.txt"), text);
    WriteFile(server.rootPath("f.bin"), binary);
    DriverRun driver;
    const std::string inbox = driver.folder("in");
    driver.write(JobSpec()
                     .server(server.host(), server.port(), server.user(), server.password())
                     .set("Files", "Num", "2")
                     .entry(1, "f.txt", inbox, true)
                     .entry(2, "f.bin", inbox, false));
    const DriverOutcome run = driver.run();

    EXPECT_EQ(run.finished, "1");
    EXPECT_TRUE(ReadFile(inbox + "/f.txt") == text);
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

TEST(RetryOnPyftpdlib, UploadRowsCompleteOnTheFirstRetry)
{
    const std::string text = TextData(100000);
    const std::string binary = BinaryData(100000);
    FaultyPyFtpd server({{"STOR", "f.txt", 40000}, {"STOR", "f.bin", 40000}});
    DriverRun driver;
    const std::string out = driver.folder("out");
    WriteFile(out + "/f.txt", text);
    WriteFile(out + "/f.bin", binary);
    driver.write(JobSpec()
                     .server(server.host(), server.port(), server.user(), server.password())
                     .set("Files", "Type", "1")
                     .set("Files", "Num", "2")
                     .entry(1, out + "/f.txt", "", true)
                     .entry(2, out + "/f.bin", "", false));
    const DriverOutcome run = driver.run();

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

// --- re-dial before a retry ----------------------------------------------------------

TEST(Redial, WithoutAServiceEndsTheRunAfterOnePause)
{
    // Like many servers, this one lists nothing for a file that is not there.
    testsupport::ScriptedFtpServer server("when LIST missing.bin : data-line total 0\n");
    DriverRun driver;
    driver.write(JobSpec()
                     .server(server.host(), server.port(), "u", "p")
                     .set("DIALUP", "Active", "1")
                     .set("DIALUP", "Service", "  ")
                     .set("Files", "Num", "2")
                     .entry(1, "missing.bin", driver.folder("in"))
                     .entry(2, "never.bin", driver.folder("in")));
    WriteFile(server.rootPath("never.bin").toStdString(), "x");
    const DriverOutcome run = driver.run();

    EXPECT_EQ(run.finished, "1");
    EXPECT_TRUE(LinesInOrder(run.lines, {"Download [TRANSFER]: missing.bin -> " + driver.path("in") + "/missing.bin (0 bytes)",
                                         "Download [TRANSFER]: *** Failed  550*",
                                         "Re-Dial [TRANSFER]: Could not dial - No dialup information provided !",
                                         "* [TRANSFER]: QUIT"}));
    EXPECT_FALSE(AnyLineContains(run.lines, "Try nr."));
    EXPECT_FALSE(AnyLineContains(run.lines, "never.bin ->"));
    EXPECT_FALSE(Exists(driver.path("in/never.bin")));
    EXPECT_EQ(CountCalls(driver.view.calls, "status Retrying in 10 seconds..."), 1u);
}

// The simulated RAS library plays a scenario file named by the environment
// and records the calls it gets. The dial-up component reads the phonebook
// when it is built: make this first.
class RasScenario {
public:
    RasScenario()
    {
        ::setenv("SIMRAS_SCENARIO", path("scenario.txt").c_str(), 1);
        ::setenv("SIMRAS_RECORD", path("record.txt").c_str(), 1);
    }
    ~RasScenario()
    {
        ::unsetenv("SIMRAS_SCENARIO");
        ::unsetenv("SIMRAS_RECORD");
    }
    void play(const std::string& text) const { WriteFile(path("scenario.txt"), text); }
    std::vector<std::string> record() const { return SplitLines(ReadFile(path("record.txt"))); }

private:
    std::string path(const std::string& name) const { return dir_.filePath(QString::fromStdString(name)).toStdString(); }

    QTemporaryDir dir_;
};

// The job states no DIALUP Active: it is what the dial-up component answers
// at job load, when another connection with an address is up. That
// connection is gone by the retry, so the job's entry is dialled.
TEST(Redial, ThroughTheRasLibraryBeforeTheRetry)
{
    testsupport::ScriptedFtpServer server("when RETR f.bin #1 : data-limit 30000\n");
    const std::string data = BinaryData(80000);
    WriteFile(server.rootPath("f.bin").toStdString(), data);
    const RasScenario ras;
    const std::string dialPlan = "entry = Office | 5551234\n"
                                 "dial.event = 0 | 50\n"
                                 "dial.event = 1 | 50\n"
                                 "dial.event = 2 | 50\n"
                                 "dial.event = 8192 | 50\n";
    ras.play(dialPlan + "connection = Other | 77 | 10.1.2.3\n");
    DriverRun driver;
    const std::string inbox = driver.folder("in");
    driver.write(JobSpec()
                     .server(server.host(), server.port(), "u", "p")
                     .set("DIALUP", "Service", "office")
                     .set("DIALUP", "User", "bob")
                     .set("DIALUP", "Password", "dial-pw-77")
                     .set("Files", "Num", "1")
                     .entry(1, "f.bin", inbox));
    // The other connection drops once the row has begun.
    driver.view.onCall = [&](const std::string& call) {
        if (call.rfind("status Log: Download [TRANSFER]: f.bin -> ", 0) == 0)
            ras.play(dialPlan);
    };
    const DriverOutcome run = driver.run();

    EXPECT_EQ(run.finished, "1");
    EXPECT_TRUE(ReadFile(inbox + "/f.bin") == data);
    EXPECT_TRUE(LinesInOrder(run.lines, {"Download [TRANSFER]: *** Failed  426*", "Re-Dial [TRANSFER]: Try nr. 1  f.bin",
                                         "Download [TRANSFER]: Try nr. 1  f.bin"}));
    EXPECT_FALSE(AnyLineContains(run.lines, "dial-pw-77"));
    EXPECT_TRUE(LinesInOrder(ras.record(),
                             {"RasEnumConnectionsA*", "RasGetProjectionInfoA handle=77",
                              "RasGetEntryDialParamsA entry=office",
                              "RasDialA entry=office phone=5551234 callback= user=bob password=(10 chars*"}));
}

// --- cancel and close while a row is tried -----------------------------------------

// A cancel in a transfer and a close in the retry pause both end the row
// after its failed attempt; the rows after it are not tried, and the run
// still comes to its end.
TEST(EndOfRun, CancelInATransferAndCloseInTheRetryPause)
{
    struct Case {
        const char* name;
        std::string script;
        std::string trigger; // the end of the window call upon which it happens
        std::size_t occurrences;
        bool close;          // the application closes; otherwise Cancel
    };
    const Case cases[] = {
        // The third transaction: after the listings of the two entries.
        {"cancel in a transfer", "when RETR f.bin : data-stall 20000\n", " [TRANSFER]: Transaction starts...", 3,
         false},
        {"close in the retry pause", "when RETR f.bin : reply 550 Not now.\n", "status Retrying in 10 seconds...", 1,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ScriptedFtpServer server(c.script);
        WriteFile(server.rootPath("f.bin").toStdString(), BinaryData(60000));
        WriteFile(server.rootPath("g.bin").toStdString(), "g");
        DriverRun driver;
        const std::string inbox = driver.folder("in");
        driver.write(JobSpec()
                         .server(server.host(), server.port(), "u", "p")
                         .set("Files", "Num", "2")
                         .entry(1, "f.bin", inbox)
                         .entry(2, "g.bin", inbox));
        std::size_t seen = 0;
        driver.view.onCall = [&](const std::string& call) {
            const bool hit = call.size() >= c.trigger.size() &&
                             call.compare(call.size() - c.trigger.size(), c.trigger.size(), c.trigger) == 0;
            if (!hit || ++seen != c.occurrences)
                return;
            if (c.close)
                driver.app.setTerminating();
            else // as a click does, from the event loop while the transfer waits
                QTimer::singleShot(0, [&driver] { driver.cancel(); });
        };
        const DriverOutcome run = driver.run();

        EXPECT_EQ(run.error, "");
        EXPECT_EQ(run.finished, "1");
        EXPECT_EQ(CountLines(run.lines, "Download [TRANSFER]: *** Failed  *"), 1u);
        EXPECT_FALSE(AnyLineContains(run.lines, "Try nr."));
        EXPECT_FALSE(AnyLineContains(run.lines, "g.bin ->"));
        EXPECT_FALSE(Exists(inbox + "/g.bin"));
        const auto commands = server.commands();
        EXPECT_EQ(std::count(commands.begin(), commands.end(), "RETR f.bin"), 1);
    }
}

// --- the transfer list ---------------------------------------------------------------

// The rows that the entries build, in all five lists, the remote folder of
// the run, and the removal of each source after its row (a refused removal
// is reported and the next row goes on).
TEST(TransferList, EntriesBuildAlignedRowsAndSourcesGoAfterTheirRow)
{
    testsupport::ScriptedFtpServer server("when DELE a.txt : reply 550 Permission denied.\n");
    QDir().mkpath(server.rootPath("pub/sub.txt"));
    QDir().mkpath(server.rootPath("incoming"));
    WriteFile(server.rootPath("pub/a.txt").toStdString(), "aaa");
    WriteFile(server.rootPath("pub/b.txt").toStdString(), "bbbbb");
    WriteFile(server.rootPath("pub/c.bin").toStdString(), "c");

    {
        SCOPED_TRACE("download");
        DriverRun driver;
        const std::string in = driver.folder("in");
        driver.write(JobSpec()
                         .server(server.host(), server.port(), "u", "p")
                         .set("FTP", "Remove Source", "1")
                         .set("Files", "Num", "2")
                         .entry(1, "/pub/*.txt", in, true)
                         .entry(2, "c.bin", in));
        const DriverOutcome run = driver.run();
        const platform::TransferList& list = *driver.state.Lists;
        EXPECT_EQ(run.finished, "1");
        EXPECT_EQ(list.TransferModes, (std::vector<std::string>{"1", "1", "0"}));
        EXPECT_EQ(list.RemoteFiles, (std::vector<std::string>{"a.txt", "b.txt", "c.bin"}));
        EXPECT_EQ(list.RemoteSizes, (std::vector<std::string>{"3", "5", "1"}));
        EXPECT_EQ(list.LocalFiles, (std::vector<std::string>{in + "/a.txt", in + "/b.txt", in + "/c.bin"}));
        EXPECT_TRUE(list.LocalSizes.empty());
        EXPECT_EQ(driver.state.RemoteDirectory, "/pub");
        EXPECT_EQ(ReadFile(in + "/c.bin"), "c");
        EXPECT_TRUE(LinesInOrder(run.lines, {"Remove remote source file [TRANSFER]: a.txt",
                                             "Unable to remove file [TRANSFER]: a.txt",
                                             "Download [TRANSFER]: b.txt -> " + in + "/b.txt (5 bytes)",
                                             "Remove remote source file [TRANSFER]: b.txt",
                                             "Remove remote source file [TRANSFER]: c.bin"}));
        EXPECT_TRUE(QFile::exists(server.rootPath("pub/a.txt")));
        EXPECT_FALSE(QFile::exists(server.rootPath("pub/b.txt")));
        EXPECT_FALSE(QFile::exists(server.rootPath("pub/c.bin")));
    }
    {
        SCOPED_TRACE("upload");
        DriverRun driver;
        const std::string out = driver.folder("out");
        WriteFile(out + "/x.csv", "xx");
        WriteFile(out + "/y.csv", "yyyy");
        driver.write(JobSpec()
                         .server(server.host(), server.port(), "u", "p")
                         .set("FTP", "Remove Source", "1")
                         .set("Files", "Type", "7")
                         .set("Files", "Num", "1")
                         .entry(1, out + "/*.csv", "incoming"));
        const DriverOutcome run = driver.run();
        const platform::TransferList& list = *driver.state.Lists;
        EXPECT_EQ(run.finished, "1");
        EXPECT_EQ(list.TransferModes, (std::vector<std::string>{"0", "0"}));
        EXPECT_EQ(list.LocalFiles, (std::vector<std::string>{out + "/x.csv", out + "/y.csv"}));
        EXPECT_EQ(list.LocalSizes, (std::vector<std::string>{"2", "4"}));
        EXPECT_EQ(list.RemoteFiles, (std::vector<std::string>{"x.csv", "y.csv"}));
        EXPECT_TRUE(list.RemoteSizes.empty());
        EXPECT_EQ(driver.state.RemoteDirectory, "incoming");
        EXPECT_EQ(ReadFile(server.rootPath("incoming/y.csv").toStdString()), "yyyy");
        EXPECT_TRUE(LinesInOrder(run.lines, {"Remove local source file [TRANSFER]: " + out + "/x.csv",
                                             "Remove local source file [TRANSFER]: " + out + "/y.csv"}));
        EXPECT_FALSE(Exists(out + "/x.csv"));
        EXPECT_FALSE(Exists(out + "/y.csv"));
    }
    {
        SCOPED_TRACE("type out of range");
        DriverRun driver;
        driver.write(JobSpec()
                         .server(server.host(), server.port(), "u", "p")
                         .set("Files", "Type", "256")
                         .set("Files", "Num", "1")
                         .entry(1, "/pub/a.txt", driver.folder("in")));
        const DriverOutcome run = driver.run();
        EXPECT_EQ(run.error, "Range check error");
        EXPECT_EQ(run.finished, "0");
        EXPECT_TRUE(driver.state.Lists->RemoteFiles.empty());
    }
}

} // namespace
