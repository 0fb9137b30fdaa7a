// The built agent runs SFTP jobs against OpenSSH's sshd: the window makes
// the session the job names, runs it and closes as after an FTP job.

#include "e2e_support.h"
#include "sftp_servers.h"

#include <gtest/gtest.h>

#include <QFile>

using namespace jobtest;
using sftptest::Fingerprint;
using sftptest::Sshd;

namespace {

// An SFTP job for the server's account, logging in with its key.
JobSpec SftpJob(const Sshd& sshd)
{
    // The fingerprint is computed from the running server's own public key, so the host key check
    // passes without a known_hosts file. Callers add the rows and any further settings to the
    // returned spec.
    return JobSpec()
        .set("FTP", "Name", "Reports over SSH")
        .set("FTP", "Protocol", "SFTP")
        .set("FTP", "Host", sshd.host())
        .set("FTP", "Port", std::to_string(sshd.port()))
        .set("FTP", "UserID", sshd.user())
        .set("FTP", "KeyFile", sshd.key().privateKey)
        .set("FTP", "HostKeyFingerprint", Fingerprint(sshd.hostPublicKey()));
}

TEST(SftpAgentJob, DownloadsAndUploadsWithTheSameLinesAndEnding)
{
    // One server serves both passes. The download pass uses up outgoing/report.bin, since the
    // source is removed, and the upload pass writes its own local file, so neither depends on what
    // the other leaves behind.
    Sshd sshd;
    sshd.makeDir("outgoing");
    sshd.makeDir("incoming");
    const std::string report = BinaryData(700000, 3);
    sshd.putFile("outgoing/report.bin", report);

    for (const bool upload : {false, true}) {
        SCOPED_TRACE(upload ? "upload" : "download");
        // A new agent for each pass keeps the log lines, the local folder and the job file of the
        // two directions apart.
        AgentJob agent;
        const std::string local = agent.folder("local");
        if (upload)
            WriteFile(local + "/report.bin", report);
        // The row's two values swap sides with Type: for "1" the first is a local file and the
        // second a remote folder, for "0" the first is remote and the second local.
        agent.write(SftpJob(sshd)
                        .set("FTP", "Remove Source", "1")
                        .set("Files", "Type", upload ? "1" : "0")
                        .set("Files", "Num", "1")
                        .entry(1, upload ? local + "/report.bin" : "outgoing/report.bin", upload ? "incoming" : local));
        const JobRun run = agent.run();

        // Fatal, because the exit code and the log mean nothing if the agent did not come to an
        // end.
        ASSERT_TRUE(run.result.finished);
        EXPECT_EQ(run.result.exitCode, 0);
        EXPECT_EQ(run.finished, "1");
        EXPECT_TRUE(run.jobDeleted);
        const std::string size = std::to_string(report.size());
        if (upload) {
            EXPECT_EQ(ReadFile(sshd.homePath("incoming/report.bin").toStdString()), report);
            // Remove Source is on, so the local file must be gone; the content check above shows
            // that it arrived whole first.
            EXPECT_FALSE(Exists(local + "/report.bin"));
            EXPECT_TRUE(LinesInOrder(run.lines, {"* [TRANSFER]: Connected to 127.0.0.1",
                                                 "Upload [TRANSFER]: " + local + "/report.bin -> report.bin (" +
                                                     size + " bytes)",
                                                 "Remove local source file [TRANSFER]: " + local + "/report.bin",
                                                 "* [TRANSFER]: SSH: disconnected"}))
                << ::testing::PrintToString(run.lines);
        } else {
            EXPECT_EQ(ReadFile(local + "/report.bin"), report);
            EXPECT_FALSE(Exists(sshd.homePath("outgoing/report.bin").toStdString()));
            // The remote file is logged by its bare name although the row says
            // outgoing/report.bin. The removal line must come after the transfer line and before
            // the disconnect.
            EXPECT_TRUE(LinesInOrder(run.lines, {"* [TRANSFER]: Connected to 127.0.0.1",
                                                 "Download [TRANSFER]: report.bin -> " + local + "/report.bin (" +
                                                     size + " bytes)",
                                                 "Remove remote source file [TRANSFER]: report.bin",
                                                 "* [TRANSFER]: SSH: disconnected"}))
                << ::testing::PrintToString(run.lines);
        }
    }
}

// The SFTP module is loaded by the first SFTP job: without a usable one
// beside the agent (nor installed), the job ends with the connect error
// naming the module, before anything is sent, as other setting errors do.
struct ModuleCase {
    const char* name;
    const char* moduleBytes; // nullptr: no module at all
    const char* error;       // the start of the error text
};

TEST(SftpAgentJob, EndsWithAConnectErrorWithoutAUsableModule)
{
    const ModuleCase cases[] = {
        {"missing", nullptr, "Connect error: The SFTP module transfer-agent-sftp.so is missing (looked for "},
        {"not a module", "not a shared object", "Connect error: The SFTP module cannot be loaded: "},
    };
    // Shared by both cases, so that the one look at its log at the end covers them together.
    Sshd sshd;
    for (const ModuleCase& c : cases) {
        SCOPED_TRACE(c.name);
        AgentJob agent;
        // The module is taken from this agent's own sandbox, so other tests keep theirs. The
        // second case then puts a text file in its place, which exists but cannot be loaded.
        QFile::remove(agent.sandbox().sftpModule());
        if (c.moduleBytes)
            WriteFile(agent.sandbox().sftpModule().toStdString(), c.moduleBytes);
        agent.write(SftpJob(sshd)
                        .set("Files", "Type", "0")
                        .set("Files", "Num", "1")
                        .entry(1, "outgoing/report.bin", agent.folder("local")));
        const JobRun run = agent.run();

        ASSERT_TRUE(run.result.finished);
        // The exit code is 0 here just as after a successful job. What tells the two apart is
        // Finished, which has no value at all here, and the error line in the log.
        EXPECT_EQ(run.result.exitCode, 0);
        EXPECT_TRUE(run.jobDeleted);
        EXPECT_EQ(run.finished, std::nullopt);
        EXPECT_TRUE(AnyLineContains(run.lines, std::string(" [TRANSFER]: ") + c.error))
            << ::testing::PrintToString(run.lines);
        // Lines with "SSH:" report the steps of a session, so their absence shows that none was
        // begun.
        EXPECT_FALSE(AnyLineContains(run.lines, "SSH:")) << ::testing::PrintToString(run.lines);
        EXPECT_FALSE(AnyLineContains(run.lines, "Connected to")) << ::testing::PrintToString(run.lines);
    }
    // The server's side of the same claim: sshd writes this text when a key login succeeds.
    EXPECT_EQ(sshd.log().find("Accepted publickey"), std::string::npos) << sshd.log();
}

} // namespace
