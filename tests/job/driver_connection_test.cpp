// Retries around the session: a name the server refuses to list, a lost
// connection at any command of a file's attempt (its type, its transfer,
// the removal of its source), and a proxy that keeps the agent's connection
// open after the server dropped the session.

#include "driver_harness.h"
#include "support/ftp_servers.h"

#include <gtest/gtest.h>

#include <QFile>

#include <functional>
#include <memory>

using namespace jobtest;

namespace {

using Lines = std::vector<std::string>;

// Either server, behind one face: the scripted one (with a script) or
// pyftpdlib (breaking the named transfers).
class AnyServer {
public:
    static AnyServer Scripted(const std::string& script)
    {
        AnyServer s;
        s.scripted_ = std::make_shared<testsupport::ScriptedFtpServer>(script);
        return s;
    }
    static AnyServer Pyftpd(const std::vector<TransferBreak>& breaks)
    {
        AnyServer s;
        s.pyftpd_ = std::make_shared<FaultyPyFtpd>(breaks);
        return s;
    }
    JobSpec job() const
    {
        return scripted_ ? JobSpec().server(scripted_->host(), scripted_->port(), "u", "p")
                         : JobSpec().server(pyftpd_->host(), pyftpd_->port(), pyftpd_->user(), pyftpd_->password());
    }
    std::string path(const std::string& name) const
    {
        return scripted_ ? scripted_->rootPath(QString::fromStdString(name)).toStdString() : pyftpd_->rootPath(name);
    }

private:
    std::shared_ptr<testsupport::ScriptedFtpServer> scripted_;
    std::shared_ptr<FaultyPyFtpd> pyftpd_;
};

// After the n-th retry pause has begun, run f (from the test's hand on the
// window).
void OnPause(DriverRun& driver, int n, std::function<void()> f)
{
    auto pauses = std::make_shared<int>(0);
    driver.view.onCall = [pauses, n, f](const std::string& call) {
        if (call == "status Retrying in 10 seconds..." && ++*pauses == n)
            f();
    };
}

// --- a plain name that the server refuses to list ----------------------------------

// ProFTPD answers 450, pyftpdlib 550: either means the name is not listed.
// The missing file gets its row and is retried like a missing file on any
// server; a cancel ends it and the run.
TEST(UnlistedName, AMissingSingleFileIsRetriedAndTheRunGoesOn)
{
    struct Case {
        const char* name;
        std::function<AnyServer()> start;
        std::string reply; // what the RETR attempts fail with
    };
    const Case cases[] = {
        {"450", [] { return AnyServer::Scripted("when LIST missing.bin : reply 450 missing.bin: No such file or directory\n"); },
         "550 missing.bin: No such file or directory."},
        {"550", [] { return AnyServer::Scripted("when LIST missing.bin : reply 550 No such file or directory.\n"); },
         "550 missing.bin: No such file or directory."},
        {"pyftpdlib", [] { return AnyServer::Pyftpd({}); }, "550 No such file or directory."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AnyServer server = c.start();
        WriteFile(server.path("present.bin"), "here");
        DriverRun driver;
        const std::string in = driver.folder("in");
        driver.write(server.job().set("Files", "Num", "2").entry(1, "missing.bin", in).entry(2, "present.bin", in));
        OnPause(driver, 2, [&driver] { driver.cancel(); });
        const DriverOutcome run = driver.run();

        EXPECT_EQ(run.error, "");
        EXPECT_EQ(run.finished, "1");
        EXPECT_EQ(driver.state.Lists->RemoteFiles, (Lines{"missing.bin", "present.bin"}));
        EXPECT_EQ(driver.state.Lists->RemoteSizes, (Lines{"0", "4"}));
        EXPECT_TRUE(LinesInOrder(run.lines, {"Download [TRANSFER]: missing.bin -> " + in + "/missing.bin (0 bytes)",
                                             "Download [TRANSFER]: *** Failed  " + c.reply,
                                             "Download [TRANSFER]: Try nr. 1  missing.bin",
                                             "Download [TRANSFER]: *** Failed  " + c.reply,
                                             "Download [TRANSFER]: Try nr. 2  missing.bin",
                                             "Download [TRANSFER]: *** Failed  " + c.reply}));
        EXPECT_FALSE(AnyLineContains(run.lines, "Try nr. 3"));
        EXPECT_FALSE(AnyLineContains(run.lines, "present.bin ->"));
    }
}

// An upload broken mid-way whose partial file the server no longer has at
// the retry: the refused listing means "not there", and the whole file is
// stored again.
TEST(UnlistedName, AnUploadWhosePartialFileIsGoneIsStoredWhole)
{
    struct Case {
        const char* name;
        std::function<AnyServer()> start;
    };
    const Case cases[] = {
        {"450", [] { return AnyServer::Scripted("when STOR f.bin #1 : data-limit 40000\n"
                                                "when LIST f.bin : reply 450 f.bin: No such file or directory\n"); }},
        {"550", [] { return AnyServer::Scripted("when STOR f.bin #1 : data-limit 40000\n"); }},
        {"pyftpdlib", [] { return AnyServer::Pyftpd({{"STOR", "f.bin", 40000}}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AnyServer server = c.start();
        DriverRun driver;
        const std::string out = driver.folder("out");
        const std::string data = BinaryData(100000);
        WriteFile(out + "/f.bin", data);
        driver.write(server.job().set("Files", "Type", "1").set("Files", "Num", "1").entry(1, out + "/f.bin", ""));
        const std::string remote = server.path("f.bin");
        OnPause(driver, 1, [remote] { QFile::remove(QString::fromStdString(remote)); });
        const DriverOutcome run = driver.run();

        EXPECT_EQ(run.error, "");
        EXPECT_EQ(run.finished, "1");
        EXPECT_TRUE(ReadFile(remote) == data) << "the stored file differs from its source";
        EXPECT_TRUE(LinesInOrder(run.lines, {"Upload [TRANSFER]: *** Failed  *", "Upload [TRANSFER]: Try nr. 1  f.bin",
                                             "* [TRANSFER]: LIST f.bin", "* [TRANSFER]: STOR f.bin"}));
        EXPECT_EQ(CountLines(run.lines, "Upload [TRANSFER]: *** Failed  *"), 1u);
        EXPECT_FALSE(AnyLineContains(run.lines, "APPE"));
    }
}

// --- a lost connection at any command of an attempt --------------------------------

struct LossCase {
    const char* name;
    bool upload;
    std::string script;
    std::string failure;  // the failed attempt's reason
    std::string repeated; // the command the retry sends again
};

void PrintTo(const LossCase& c, std::ostream* os)
{
    *os << c.name;
}

const LossCase kLossCases[] = {
    {"Download421AtType", false, "when TYPE I #1 : reply 421 Timeout.\n", "421 Timeout.", "TYPE I"},
    {"DownloadCloseAtType", false, "when TYPE I #1 : close\n", "421 Disconnected", "TYPE I"},
    {"Download530AtType", false, "when TYPE I #1 : reply 530 Not logged in.\n", "530 Not logged in.", "TYPE I"},
    {"Download421AtDele", false, "when DELE a.bin #1 : reply 421 Timeout.\n", "421 Timeout.", "DELE a.bin"},
    {"DownloadCloseAtDele", false, "when DELE a.bin #1 : close\n", "421 Disconnected", "DELE a.bin"},
    {"Upload421AtType", true, "when TYPE I #1 : reply 421 Timeout.\n", "421 Timeout.", "TYPE I"},
    {"UploadCloseAtType", true, "when TYPE I #1 : close\n", "421 Disconnected", "TYPE I"},
};

class LostConnection : public ::testing::TestWithParam<LossCase> {};

// Two rows with the source removed after each: the lost connection fails
// one attempt; the retry logs in again and every file arrives, each source
// removed once.
TEST_P(LostConnection, FailsTheAttemptAndTheRetryLogsInAgain)
{
    const LossCase& c = GetParam();
    testsupport::ScriptedFtpServer server(c.script);
    DriverRun driver;
    const std::string local = driver.folder("local");
    const Lines names = {"a.bin", "b.bin"};
    for (const auto& name : names)
        WriteFile(c.upload ? local + "/" + name : server.rootPath(QString::fromStdString(name)).toStdString(),
                  BinaryData(30000, name[0]));
    driver.write(JobSpec()
                     .server(server.host(), server.port(), "u", "p")
                     .set("FTP", "Remove Source", c.upload ? "0" : "1")
                     .set("Files", "Type", c.upload ? "1" : "0")
                     .set("Files", "Num", "2")
                     .entry(1, c.upload ? local + "/a.bin" : "a.bin", c.upload ? "" : local)
                     .entry(2, c.upload ? local + "/b.bin" : "b.bin", c.upload ? "" : local));
    const DriverOutcome run = driver.run();

    EXPECT_EQ(run.error, "");
    EXPECT_EQ(run.finished, "1");
    for (const auto& name : names) {
        const std::string remote = server.rootPath(QString::fromStdString(name)).toStdString();
        if (c.upload) {
            EXPECT_TRUE(ReadFile(remote) == BinaryData(30000, name[0])) << name;
        } else {
            EXPECT_TRUE(ReadFile(local + "/" + name) == BinaryData(30000, name[0])) << name;
            EXPECT_FALSE(Exists(remote)) << name;
        }
    }
    const std::string step = c.upload ? "Upload [TRANSFER]: " : "Download [TRANSFER]: ";
    EXPECT_TRUE(LinesInOrder(run.lines, {step + "*** Failed  " + c.failure, step + "Try nr. 1  a.bin",
                                         "* [TRANSFER]: " + c.repeated, step + (c.upload ? "" : "b.bin -> ") + "*"}));
    EXPECT_EQ(CountLines(run.lines, step + "*** Failed  *"), 1u);
    EXPECT_EQ(server.connectionsWithCommands(), 2);
    EXPECT_TRUE(LinesInOrder(server.commands(1), {c.repeated}));
    EXPECT_TRUE(LinesInOrder(server.commands(2), {"USER u", "PASS p", c.repeated}));
    // The first row's file moved once.
    const auto all = server.commands();
    EXPECT_EQ(std::count(all.begin(), all.end(), c.upload ? "STOR a.bin" : "RETR a.bin"), 1);
}

INSTANTIATE_TEST_SUITE_P(ScriptedServer, LostConnection, ::testing::ValuesIn(kLossCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Through an FTP proxy that keeps the agent's connection open when the
// server drops the session in the middle of RETR (a 421 as its last word,
// then 530 to everything): the agent logs in again and resumes.
TEST(LostConnection, A421InTheMiddleOfRetrThroughAProxy)
{
    testsupport::ScriptedFtpServer proxy(
        "when RETR f.bin #1 : data-limit 40000 ; final 421 Service not available, remote server has closed "
        "connection. ; logout\n");
    const std::string data = BinaryData(100000);
    WriteFile(proxy.rootPath("f.bin").toStdString(), data);
    WriteFile(proxy.rootPath("g.bin").toStdString(), "g");
    DriverRun driver;
    const std::string in = driver.folder("in");
    driver.write(JobSpec()
                     .server("ftp.example.org", 21, "u", "p")
                     .set("FTP", "Proxy", proxy.host())
                     .set("FTP", "ProxyPort", std::to_string(proxy.port()))
                     .set("FTP", "ProxyType", "0")
                     .set("Files", "Num", "2")
                     .entry(1, "f.bin", in)
                     .entry(2, "g.bin", in));
    const DriverOutcome run = driver.run();

    EXPECT_EQ(run.error, "");
    EXPECT_EQ(run.finished, "1");
    EXPECT_TRUE(ReadFile(in + "/f.bin") == data);
    EXPECT_EQ(ReadFile(in + "/g.bin"), "g");
    EXPECT_TRUE(LinesInOrder(run.lines,
                             {"Download [TRANSFER]: *** Failed  421 Service not available, remote server has closed "
                              "connection.",
                              "Download [TRANSFER]: Try nr. 1  f.bin", "* [TRANSFER]: REST RETR f.bin"}));
    EXPECT_EQ(CountLines(run.lines, "Download [TRANSFER]: *** Failed  *"), 1u);
    EXPECT_EQ(proxy.connectionsWithCommands(), 2);
    const auto again = WireCommands(proxy);
    EXPECT_TRUE(LinesInOrder(proxy.commands(2), {"USER u@ftp.example.org", "PASS p", "TYPE I", "REST 40000",
                                                 "RETR f.bin"}));
    EXPECT_EQ(std::count(again.begin(), again.end(), "USER u@ftp.example.org"), 2);
}

} // namespace
