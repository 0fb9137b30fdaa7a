// Whole SFTP jobs through the transfer driver: OpenSSH's sshd for
// transfers, host keys and logins, asyncssh's fault server for drops and
// resumes, and the job errors of the Protocol key. A job without Protocol
// sends what it always sent.

#include "driver_harness.h"
#include "sftp_servers.h"
#include "support/ftp_servers.h"

#include <gtest/gtest.h>

#include <QDir>

#include <algorithm>
#include <ostream>

using namespace jobtest;
using sftptest::FaultSftpServer;
using sftptest::Fingerprint;
using sftptest::KnownHostsLine;
using sftptest::Sshd;

namespace {

using Lines = std::vector<std::string>;

// Holds only what the jobs of this file have in common. The host key setting and the login are
// left to the caller, because they are what several tests vary.
JobSpec SftpJob(const std::string& host, int port, const std::string& user, const std::string& protocol = "sftp")
{
    return JobSpec()
        .set("FTP", "Protocol", protocol)
        .set("FTP", "Host", host)
        .set("FTP", "Port", std::to_string(port))
        .set("FTP", "UserID", user);
}

// A job for sshd that logs in with the account's plain key and checks the
// host key by its fingerprint.
JobSpec SshdJob(const Sshd& sshd)
{
    return SftpJob(sshd.host(), sshd.port(), sshd.user())
        .set("FTP", "HostKeyFingerprint", Fingerprint(sshd.hostPublicKey()))
        .set("FTP", "KeyFile", sshd.key().privateKey);
}

// Each fragment occurs in a line, in order (other lines may come between).
::testing::AssertionResult ContainedInOrder(const Lines& lines, const Lines& fragments)
{
    std::size_t at = 0;
    for (const auto& fragment : fragments) {
        while (at < lines.size() && lines[at].find(fragment) == std::string::npos)
            ++at;
        // The whole log goes into the message, since the fragment alone does not tell whether it
        // is absent or merely came too early.
        if (at == lines.size())
            return ::testing::AssertionFailure() << "missing, or out of order: \"" << fragment << "\"\nlog:\n"
                                                 << ::testing::PrintToString(lines);
        ++at;
    }
    return ::testing::AssertionSuccess();
}

// Counts lines, not occurrences: a line that holds the fragment twice adds 1.
std::size_t CountContaining(const Lines& lines, const std::string& fragment)
{
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(fragment) != std::string::npos;
    }));
}

// No line of the log shows a secret.
void ExpectNoSecret(const Lines& lines, const std::vector<std::string>& secrets)
{
    // Empty secrets are passed over, because an empty text is found at position 0 of any line and
    // would fail the check for no reason.
    for (const auto& line : lines)
        for (const auto& secret : secrets)
            if (!secret.empty()) {
                EXPECT_EQ(line.find(secret), std::string::npos) << line;
            }
}

// --- transfers -------------------------------------------------------------------

enum class Direction { Download, Upload };

struct TransferCase {
    const char* name;
    Direction direction;
    std::size_t size;
    // The row names the file by the mask *.bin instead of by its name, so a second file that does
    // not match must stay where it is.
    bool byMask;
    bool removeSource;
};

// 3145735 bytes. The odd size is no multiple of a power-of-two block, so the last block of a
// transfer is a short one.
constexpr std::size_t kFewMiB = 3 * 1024 * 1024 + 7;

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type; without it a failure would print the raw bytes of the struct.
void PrintTo(const TransferCase& c, std::ostream* os)
{
    *os << c.name;
}

class SftpTransfer : public ::testing::TestWithParam<TransferCase> {};

// Each file lies in a folder of its own below the login directory (a
// relative name), so that the row's directory is entered as for FTP.
TEST_P(SftpTransfer, MovesTheFileUnchangedAndRemovesTheSourceWhenAsked)
{
    const TransferCase& c = GetParam();
    Sshd sshd;
    DriverRun driver;
    const std::string local = driver.folder("local");
    const std::string data = BinaryData(c.size, 5);
    sshd.makeDir("box");
    JobSpec job = SshdJob(sshd).set("FTP", "Remove Source", c.removeSource ? "1" : "0");
    // The job uses paths relative to the login directory, while the "SFTP:" lines show the
    // absolute path. This one serves both for those lines and for looking at the file on disk.
    std::string remotePath = sshd.homePath("box/a.bin").toStdString();
    if (c.direction == Direction::Download) {
        sshd.putFile("box/a.bin", data);
        // Lies beside the wanted file in each download case, so a mask that took too much would
        // leave a second local file.
        sshd.putFile("box/other.txt", "not matched");
        job.set("Files", "Type", "0").entry(1, c.byMask ? "box/*.bin" : "box/a.bin", local);
    } else {
        WriteFile(local + "/a.bin", data);
        WriteFile(local + "/other.txt", "not matched");
        // The destination of an upload is only the folder; the remote file name comes from the
        // local one.
        job.set("Files", "Type", "1").entry(1, local + (c.byMask ? "/*.bin" : "/a.bin"), "box");
    }
    job.set("Files", "Num", "1");
    driver.write(job);
    const DriverOutcome run = driver.run();

    EXPECT_EQ(run.error, "");
    EXPECT_EQ(run.finished, "1");
    const std::string size = std::to_string(c.size);
    if (c.direction == Direction::Download) {
        EXPECT_EQ(ReadFile(local + "/a.bin"), data);
        EXPECT_FALSE(Exists(local + "/other.txt"));
        // Both outcomes are checked: the source is gone if removal was asked for, and still there
        // if not.
        EXPECT_EQ(Exists(remotePath), !c.removeSource);
        // The size is known before the file is opened: it stands in the listing line and again in
        // the transfer line, both ahead of the open. For the one-byte case these read "a.bin (1)"
        // and "(1 bytes)".
        EXPECT_TRUE(ContainedInOrder(run.lines, {"Debug: a.bin (" + size + ")  " + local + "/a.bin",
                                             "Download [TRANSFER]: a.bin -> " + local + "/a.bin (" + size + " bytes)",
                                             "SFTP: open " + remotePath + " for reading",
                                             "Transaction ends..."}))
            << ::testing::PrintToString(run.lines);
        // The removal is followed up to the server's answer; status 0 is the SFTP code for
        // success.
        if (c.removeSource) {
            EXPECT_TRUE(ContainedInOrder(run.lines, {"Remove remote source file [TRANSFER]: a.bin",
                                                     "SFTP: remove " + remotePath, "SFTP: status 0 ok"}));
        }
    } else {
        EXPECT_EQ(ReadFile(remotePath), data);
        EXPECT_FALSE(Exists(sshd.homePath("box/other.txt").toStdString()));
        EXPECT_EQ(Exists(local + "/a.bin"), !c.removeSource);
        EXPECT_TRUE(ContainedInOrder(run.lines, {"Upload [TRANSFER]: " + local + "/a.bin -> a.bin (" + size + " bytes)",
                                             "SFTP: open " + remotePath + " for writing",
                                             "Transaction ends..."}))
            << ::testing::PrintToString(run.lines);
        // A local removal involves no server, so there is no "SFTP:" line to look for.
        if (c.removeSource) {
            EXPECT_TRUE(ContainedInOrder(run.lines, {"Remove local source file [TRANSFER]: " + local + "/a.bin"}));
        }
    }
    // Each step of the session is a line of its own; the driver's lines
    // are those of an FTP run.
    EXPECT_TRUE(ContainedInOrder(run.lines, {"Debug: " + sshd.host(), "Debug: " + sshd.user(),
                                         "Debug: " + std::to_string(sshd.port()), "SSH: server SSH-2.0-OpenSSH",
                                         "SSH: host key ssh-ed25519 " + Fingerprint(sshd.hostPublicKey()) +
                                             " matches HostKeyFingerprint",
                                         "SSH: authenticated as " + sshd.user() + " with publickey " +
                                             sshd.key().privateKey}))
        << ::testing::PrintToString(run.lines);
    // A broken try could be made good by a retry and still end with Finished=1, so this makes sure
    // that the first try did the work.
    EXPECT_EQ(CountContaining(run.lines, "*** Failed  "), 0u);
}

std::string TransferName(const ::testing::TestParamInfo<TransferCase>& info)
{
    // GoogleTest builds the test's name from this, so the case names must be unique and made of
    // letters and digits.
    return info.param.name;
}

// The sizes cover an empty file, a single byte and several blocks. Both directions occur by name
// and by mask, and with and without removal of the source.
INSTANTIATE_TEST_SUITE_P(
    Cases, SftpTransfer,
    ::testing::Values(TransferCase{"DownloadEmptyByName", Direction::Download, 0, false, false},
                      TransferCase{"DownloadOneByteByMaskRemovingTheSource", Direction::Download, 1, true, true},
                      TransferCase{"DownloadFewMiBByName", Direction::Download, kFewMiB, false, false},
                      TransferCase{"DownloadFewMiBByMask", Direction::Download, kFewMiB, true, false},
                      TransferCase{"UploadEmptyByMask", Direction::Upload, 0, true, false},
                      TransferCase{"UploadOneByteByNameRemovingTheSource", Direction::Upload, 1, false, true},
                      TransferCase{"UploadFewMiBByName", Direction::Upload, kFewMiB, false, false},
                      TransferCase{"UploadFewMiBByMaskRemovingTheSource", Direction::Upload, kFewMiB, true, true}),
    TransferName);

// Two entries in two folders, the second named relative to the first:
// each file comes from its own folder, where a namesake also lies.
TEST(SftpDirectories, EachRowIsMovedInItsOwnFolder)
{
    Sshd sshd;
    DriverRun driver;
    const std::string local1 = driver.folder("one");
    const std::string local2 = driver.folder("two");
    // The second row says b/y.bin, but b exists only below a. It is found because the first row
    // has already entered a; taken from the login directory, it would lead nowhere.
    sshd.makeDir("a/b");
    sshd.putFile("a/x.bin", "x of a");
    // The namesake has other content, so fetching x.bin from the wrong folder shows up in the
    // comparison and not just in the log.
    sshd.putFile("a/b/x.bin", "x of a/b");
    sshd.putFile("a/b/y.bin", "y of a/b");
    driver.write(SshdJob(sshd)
                     .set("Files", "Type", "0")
                     .set("Files", "Num", "2")
                     .entry(1, "a/x.bin", local1)
                     .entry(2, "b/y.bin", local2));
    const DriverOutcome run = driver.run();

    EXPECT_EQ(run.error, "");
    EXPECT_EQ(run.finished, "1");
    EXPECT_EQ(ReadFile(local1 + "/x.bin"), "x of a");
    EXPECT_EQ(ReadFile(local2 + "/y.bin"), "y of a/b");
    EXPECT_TRUE(ContainedInOrder(run.lines, {"SFTP: open " + sshd.homePath("a/x.bin").toStdString() + " for reading",
                                         "SFTP: open " + sshd.homePath("a/b/y.bin").toStdString() + " for reading"}))
        << ::testing::PrintToString(run.lines);
}

// --- a drop and the resume that follows ---------------------------------------------

struct ResumeCase {
    // Also becomes the test's name, so it is limited to letters and digits.
    const char* name;
    Direction direction;
    bool replaced; // the source is replaced during the pause
};

void PrintTo(const ResumeCase& c, std::ostream* os)
{
    *os << c.name;
}

class SftpResume : public ::testing::TestWithParam<ResumeCase> {};

// The break comes after 1000000 of 3145739 bytes, well inside the file, so there is a part to keep
// and a part still to send.
constexpr std::size_t kResumeSize = 3 * 1024 * 1024 + 11;
constexpr std::size_t kDropAfter = 1000000;

TEST_P(SftpResume, ContinuesTheSameSourceAndSendsAReplacedOneWhole)
{
    const ResumeCase& c = GetParam();
    const bool download = c.direction == Direction::Download;
    // The fault is given as text, here "drop-read:1000000" for a download and "drop-write:1000000"
    // for an upload.
    FaultSftpServer server((download ? "drop-read:" : "drop-write:") + std::to_string(kDropAfter));
    DriverRun driver;
    const std::string local = driver.folder("local");
    const std::string first = BinaryData(kResumeSize, 7);
    // Differs from the first content and is 4096 bytes longer. A file joined from the start of the
    // old source and the rest of the new one would equal neither.
    const std::string second = BinaryData(kResumeSize + 4096, 8);
    const std::string remote = server.rootPath("file.bin").toStdString();
    JobSpec job = SftpJob(server.host(), server.port(), server.user())
                      .set("FTP", "Password", server.password())
                      .set("FTP", "HostKeyFingerprint", Fingerprint(server.hostPublicKey()))
                      .set("Files", "Num", "1");
    if (download) {
        WriteFile(remote, first);
        job.set("Files", "Type", "0").entry(1, "file.bin", local);
    } else {
        WriteFile(local + "/file.bin", first);
        job.set("Files", "Type", "1").entry(1, local + "/file.bin", "");
    }
    driver.write(job);
    // The hook sees the calls made to the driver's view, and the retry message marks the pause
    // between the two tries. Replacing the source then means that the first try has read only the
    // old content and the second meets only the new. The lambda holds references to locals, which
    // outlive the run below.
    if (c.replaced)
        driver.view.onCall = [&](const std::string& call) {
            if (call == "status Retrying in 10 seconds...")
                WriteFile(download ? remote : local + "/file.bin", second);
        };
    const DriverOutcome run = driver.run();

    EXPECT_EQ(run.error, "");
    EXPECT_EQ(run.finished, "1");
    const std::string expected = c.replaced ? second : first;
    EXPECT_EQ(ReadFile(download ? local + "/file.bin" : remote), expected);
    // Exactly one failure: the fault did strike, and the second try carried the file to its end.
    EXPECT_EQ(CountContaining(run.lines, "*** Failed  "), 1u) << ::testing::PrintToString(run.lines);
    const std::string prefix = download ? "Download [TRANSFER]: " : "Upload [TRANSFER]: ";
    if (c.replaced) {
        // The decision to start over is logged after the try is announced and before the file is
        // opened again. The paths start at "/" because this server presents its own root folder,
        // unlike sshd, which shows the real path.
        EXPECT_TRUE(ContainedInOrder(run.lines, {prefix + "Try nr. 1  file.bin",
                                             prefix + "Source changed, transferring the whole file  file.bin",
                                             download ? "SFTP: open /file.bin for reading"
                                                      : "SFTP: open /file.bin for writing"}))
            << ::testing::PrintToString(run.lines);
    } else {
        // A resumed open names an offset after "from" or "at". The fragments stop just before the
        // number, so the test does not depend on how many bytes had arrived when the connection
        // broke.
        EXPECT_TRUE(ContainedInOrder(run.lines, {prefix + "Try nr. 1  file.bin",
                                             download ? "SFTP: open /file.bin for reading from "
                                                      : "SFTP: open /file.bin for writing at "}))
            << ::testing::PrintToString(run.lines);
    }
}

std::string ResumeName(const ::testing::TestParamInfo<ResumeCase>& info)
{
    return info.param.name;
}

// Each direction runs once with the source left alone and once with it replaced, so both the
// resume and the fresh start are covered on either side.
INSTANTIATE_TEST_SUITE_P(Cases, SftpResume,
                         ::testing::Values(ResumeCase{"DownloadResumed", Direction::Download, false},
                                           ResumeCase{"DownloadReplaced", Direction::Download, true},
                                           ResumeCase{"UploadResumed", Direction::Upload, false},
                                           ResumeCase{"UploadReplaced", Direction::Upload, true}),
                         ResumeName);

// --- host keys and logins --------------------------------------------------------------

enum class Check { Fingerprint, FingerprintMismatch, KnownHosts, UnknownHost, Password, Key, KeyWithPassphrase,
                   WrongPassword };

struct ConnectCase {
    const char* name;
    Check check;
    // Compared as a prefix, so the details that follow, such as the key or the user, need not be
    // spelled out.
    const char* failure; // the start of the connect error; empty: the job runs
};

void PrintTo(const ConnectCase& c, std::ostream* os)
{
    *os << c.name;
}

class SftpConnect : public ::testing::TestWithParam<ConnectCase> {};

TEST_P(SftpConnect, ChecksTheHostKeyBeforeAnyLoginAndRefusesAWrongOne)
{
    const ConnectCase& c = GetParam();
    Sshd sshd;
    const bool password = c.check == Check::Password || c.check == Check::WrongPassword;
    // Skipped before the job is built, because without a password login on the server both
    // password cases would fail for a reason that has nothing to do with the agent.
    if (password && !sshd.passwordLogin())
        GTEST_SKIP() << "password logins need a throwaway account (run as root)";
    DriverRun driver;
    const std::string local = driver.folder("local");
    sshd.putFile("a.bin", "bytes of a");
    const std::string knownHosts = driver.path("known_hosts");
    // A real key of another pair. The refused cases thus get a well-formed fingerprint or
    // known_hosts line that merely belongs to a different key, and not a text that fails to parse.
    const sftptest::KeyPair other = sftptest::MakeKey(sshd.scratch(), "other_host_key");
    // The entry is made for this host and port. Only UnknownHost gets the wrong key in it;
    // FingerprintMismatch has the right one here and must be refused all the same, so a
    // fingerprint that is set outranks the file.
    WriteFile(knownHosts, KnownHostsLine(sshd.host(), sshd.port(),
                                         c.check == Check::UnknownHost ? other.publicKey : sshd.hostPublicKey()));
    JobSpec job = SftpJob(sshd.host(), sshd.port(), sshd.user())
                      .set("FTP", "KnownHostsFile", knownHosts)
                      .set("Files", "Type", "0")
                      .set("Files", "Num", "1")
                      .entry(1, "a.bin", local);
    // The source that the log must name for the match. It is the file unless the job gives a
    // fingerprint, even though KnownHostsFile is set in both.
    std::string matched = "known_hosts " + knownHosts;
    switch (c.check) {
    case Check::Fingerprint:
        job.set("FTP", "HostKeyFingerprint", Fingerprint(sshd.hostPublicKey()));
        matched = "HostKeyFingerprint";
        break;
    // matched is left as it is, since it is read only when the job is meant to run.
    case Check::FingerprintMismatch:
        job.set("FTP", "HostKeyFingerprint", Fingerprint(other.publicKey));
        break;
    case Check::KeyWithPassphrase:
        job.set("FTP", "KeyFile", sshd.passphraseKey().privateKey)
            .set("FTP", "KeyPassphrase", sshd.passphraseKey().passphrase);
        break;
    case Check::Password:
        job.set("FTP", "Password", sshd.password());
        break;
    case Check::WrongPassword:
        // One character more than the right password is certain to be wrong, and it still contains
        // the right one, so the search for secrets below would notice it in the log.
        job.set("FTP", "Password", sshd.password() + "x");
        break;
    // KnownHosts, UnknownHost and Key need nothing more: the known_hosts file written above and
    // the plain key added below make up their whole setup.
    default:
        break;
    }
    // The cases with a refused host key also get a login that would work, so a failure there comes
    // from the host key and not from the credentials.
    if (!password && c.check != Check::KeyWithPassphrase)
        job.set("FTP", "KeyFile", sshd.key().privateKey);
    driver.write(job);
    const DriverOutcome run = driver.run();
    // Stands before the branch on purpose: a successful login and a refused one are both searched
    // for the password and the passphrase.
    ExpectNoSecret(run.lines, {sshd.password(), sshd.passphraseKey().passphrase});

    if (std::string(c.failure).empty()) {
        EXPECT_EQ(run.error, "");
        EXPECT_EQ(run.finished, "1");
        EXPECT_EQ(ReadFile(local + "/a.bin"), "bytes of a");
        const std::string method = password ? "password" : "publickey";
        // The host key line has to come before the login line, which is the order that keeps
        // credentials from a server not yet checked.
        EXPECT_TRUE(ContainedInOrder(run.lines, {"SSH: host key ssh-ed25519 " + Fingerprint(sshd.hostPublicKey()) +
                                                 " matches " + matched,
                                             "SSH: authenticated as " + sshd.user() + " with " + method}))
            << ::testing::PrintToString(run.lines);
        return;
    }
    // A refusal is the job load's connect error: nothing moves, Finished
    // stays 0.
    EXPECT_EQ(run.error.rfind(c.failure, 0), 0u) << run.error;
    // Finished has the value 0 here, whereas a job with a setting error has no value at all: the
    // load got as far as connecting.
    EXPECT_EQ(run.finished, "0");
    EXPECT_FALSE(Exists(local + "/a.bin"));
    EXPECT_EQ(CountContaining(run.lines, std::string("[TRANSFER]: Connect error: ") + c.failure), 1u)
        << ::testing::PrintToString(run.lines);
    // The host key was right in this case, so the server did receive the login and reports it as
    // failed. The checks further down, which rule out any login, must not run for it.
    if (c.check == Check::WrongPassword) {
        EXPECT_TRUE(sshd.waitForLog("Failed password for " + sshd.user())) << sshd.log();
        return;
    }
    // The host key was refused after the key exchange, before any request
    // to authenticate.
    ASSERT_TRUE(sshd.waitForLog("Connection closed by 127.0.0.1")) << sshd.log();
    // Finding the key exchange shows that the log is detailed enough and covers this connection;
    // only then does the missing login request say something.
    EXPECT_NE(sshd.log().find("KEX done"), std::string::npos) << sshd.log();
    EXPECT_EQ(sshd.log().find("userauth-request"), std::string::npos) << sshd.log();
}

std::string ConnectName(const ::testing::TestParamInfo<ConnectCase>& info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SftpConnect,
    ::testing::Values(ConnectCase{"FingerprintMatch", Check::Fingerprint, ""},
                      ConnectCase{"FingerprintMismatch", Check::FingerprintMismatch, "Host key ssh-ed25519"},
                      ConnectCase{"KnownHostsMatch", Check::KnownHosts, ""},
                      ConnectCase{"UnknownHost", Check::UnknownHost, "Host key ssh-ed25519"},
                      ConnectCase{"Password", Check::Password, ""},
                      ConnectCase{"Key", Check::Key, ""},
                      ConnectCase{"KeyWithPassphrase", Check::KeyWithPassphrase, ""},
                      ConnectCase{"WrongPassword", Check::WrongPassword, "Authentication failed for user"}),
    ConnectName);

// --- job errors and keys that SFTP has no use for ------------------------------------

struct JobErrorCase {
    const char* name;
    const char* protocol;
    // Tested by its first character, so the key is left out of the job file altogether when there
    // is no proxy.
    const char* proxy; // empty: none
    const char* error;
};

void PrintTo(const JobErrorCase& c, std::ostream* os)
{
    *os << c.name;
}

class SftpJobError : public ::testing::TestWithParam<JobErrorCase> {};

// Nothing reaches the server: it sees no connection that authenticates.
TEST_P(SftpJobError, EndsTheJobBeforeAnythingIsSent)
{
    const JobErrorCase& c = GetParam();
    // The server runs without a fault and the login data are right, so nothing but the setting
    // under test stands in the way of the job.
    FaultSftpServer server("none");
    DriverRun driver;
    JobSpec job = SftpJob(server.host(), server.port(), server.user(), c.protocol)
                      .set("FTP", "Password", server.password())
                      .set("FTP", "HostKeyFingerprint", Fingerprint(server.hostPublicKey()))
                      .set("Files", "Type", "0")
                      .set("Files", "Num", "1")
                      .entry(1, "a.bin", driver.folder("local"));
    if (*c.proxy)
        job.set("FTP", "Proxy", c.proxy);
    driver.write(job);
    const DriverOutcome run = driver.run();

    // The whole text is compared. The value is quoted as it was written in the job: "ftps" stays
    // in lower case.
    EXPECT_EQ(run.error, c.error);
    // The job ended before Finished was given a value, which sets a setting error apart from a
    // refused connection, where it is 0.
    EXPECT_EQ(run.finished, std::nullopt);
    EXPECT_EQ(server.authLog(), "");
    EXPECT_FALSE(AnyLineContains(run.lines, "SSH:")) << ::testing::PrintToString(run.lines);
}

// Each case breaks one rule only: the first has a value that is neither FTP nor SFTP, the second a
// valid protocol joined with a key that it does not accept.
INSTANTIATE_TEST_SUITE_P(
    Cases, SftpJobError,
    ::testing::Values(
        JobErrorCase{"UnknownProtocol", "ftps", "", "Protocol \"ftps\" is not supported (FTP or SFTP)"},
        JobErrorCase{"ProxyWithSftp", "SFTP", "proxy.example", "Proxy cannot be used with Protocol SFTP"}),
    [](const ::testing::TestParamInfo<JobErrorCase>& info) { return std::string(info.param.name); });

// Unlike Proxy, which ends the job, these keys do not stop an SFTP transfer: the file still
// arrives and Finished is 1.
TEST(SftpJobKeys, FtpOnlyKeysAreIgnoredWithOneLine)
{
    FaultSftpServer server("none");
    DriverRun driver;
    const std::string local = driver.folder("local");
    WriteFile(server.rootPath("a.bin").toStdString(), "bytes");
    driver.write(SftpJob(server.host(), server.port(), server.user())
                     .set("FTP", "Password", server.password())
                     .set("FTP", "HostKeyFingerprint", Fingerprint(server.hostPublicKey()))
                     .set("FTP", "Passive", "1")
                     .set("FTP", "TLSFingerprint", "")
                     .set("Files", "Type", "0")
                     .set("Files", "Num", "1")
                     .entry(1, "a.bin", local));
    const DriverOutcome run = driver.run();

    EXPECT_EQ(run.error, "");
    EXPECT_EQ(run.finished, "1");
    EXPECT_EQ(ReadFile(local + "/a.bin"), "bytes");
    // A count of 1 for a text that names both keys means that they share one line and that it is
    // not repeated during the run.
    EXPECT_EQ(CountContaining(run.lines, "Debug: ignored with Protocol SFTP: Passive, TLSFingerprint"), 1u)
        << ::testing::PrintToString(run.lines);
}

// --- FTP unchanged -----------------------------------------------------------------------

// Protocol missing, or FTP in any case: the same commands on the wire and
// the same "Debug: " lines, with no word about the protocol.
TEST(FtpProtocol, AJobWithoutOrWithFtpSendsWhatItAlwaysSent)
{
    for (const char* protocol : {"", "FTP", "fTp"}) {
        SCOPED_TRACE(protocol);
        // A new server for each spelling, so that the recorded commands belong to a single run.
        testsupport::ScriptedFtpServer server;
        DriverRun driver;
        const std::string local = driver.folder("local");
        WriteFile(local + "/a.bin", "data of a");
        JobSpec job;
        // For the empty text the key is not written at all, so this pass covers a missing Protocol
        // and not one with an empty value.
        if (*protocol)
            job.set("FTP", "Protocol", protocol);
        job.server(server.host(), server.port(), "u", "p")
            .set("Files", "Type", "1")
            .set("Files", "Num", "1")
            .entry(1, local + "/a.bin", "");
        driver.write(job);
        const DriverOutcome run = driver.run();
        EXPECT_EQ(run.error, "");
        EXPECT_EQ(run.finished, "1");
        // The lists must be equal, so one extra command, such as a probe for server features,
        // fails the test. There is no change of directory because the row names no remote folder.
        // PORT stands without its argument, which depends on the port in use.
        EXPECT_EQ(WireCommands(server), (Lines{"USER u", "PASS p", "TYPE I", "PORT", "STOR a.bin", "QUIT"}));
        EXPECT_TRUE(LinesInOrder(run.lines, {"Debug: 127.0.0.1", "Debug: u", "Debug: " + std::to_string(server.port())}));
        EXPECT_EQ(CountContaining(run.lines, "SFTP"), 0u);
        // Without its first letter the word is found in both "Protocol" and "protocol".
        EXPECT_EQ(CountContaining(run.lines, "rotocol"), 0u);
    }
}

} // namespace
