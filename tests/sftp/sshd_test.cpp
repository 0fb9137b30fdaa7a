// The SFTP session against OpenSSH's sshd: transfers, listings, folders,
// removal, the logins and the host key check.

#include "sftp_servers.h"
#include "sftp_test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <tuple>

using sftp::SftpError;
using namespace sftptest;

namespace {

// A session logged in with the test key, host key pinned by fingerprint.
std::unique_ptr<TestSession> KeySession(const Sshd& sshd)
{
    // The session is only configured here. Each test prepares the server's files and then calls
    // Connect itself.
    auto s = std::make_unique<TestSession>(sshd.host(), sshd.port(), sshd.user());
    (*s)->KeyFile = sshd.key().privateKey;
    (*s)->HostKeyFingerprint = Fingerprint(sshd.hostPublicKey());
    return s;
}

enum class Direction { Download, Upload };
enum class Naming { ByName, ByMask };

class SshdTransfer : public ::testing::TestWithParam<std::tuple<Direction, Naming, std::size_t>> {};

// Runs for 2 directions x 2 namings x 3 sizes, 12 cases. Each checks the bytes, the byte counter
// and the number of events, then that Disconnect ends the connection with a single event.
TEST_P(SshdTransfer, MovesTheBytesUnchanged)
{
    const auto [direction, naming, size] = GetParam();
    Sshd sshd;
    auto s = KeySession(sshd);
    // Seeding with the size gives each size its own content.
    const std::string data = Pattern(size, static_cast<unsigned>(size));
    sshd.makeDir("files");
    // A neighbour that the mask *.dat has to leave out; if it were listed, the check for exactly
    // one name would fail.
    sshd.putFile("files/other.bin", "not this one");
    (*s)->Connect();
    (*s)->ChangeRemoteDir("files");

    // The literal name serves the ByName cases; the ByMask cases replace it with the name that the
    // mask found.
    std::string name = "data.dat";
    if (direction == Direction::Download) {
        sshd.putFile("files/data.dat", data);
        if (naming == Naming::ByMask) {
            (*s)->ListRemote("*.dat");
            // An assertion that ends the test, because front() below must not be called on an
            // empty list.
            ASSERT_EQ((*s)->ListedFileNames(), std::vector<std::string>{"data.dat"});
            // Sizes are listed as decimal text, in the same order as the names.
            EXPECT_EQ((*s)->ListedFileSizes(), std::vector<std::string>{std::to_string(size)});
            name = (*s)->ListedFileNames().front();
        }
        const QString local = sshd.scratch("data.dat");
        (*s)->RetrieveFile(name, local.toStdString());
        EXPECT_EQ(ReadBytes(local), data);
        EXPECT_EQ((*s)->ReceivedCount(), static_cast<std::int64_t>(size));
        EXPECT_TRUE((*s)->LocalFileTouched());
        // Compares two conditions: an empty file must raise no packet event, any other at least
        // one.
        EXPECT_EQ(s->events.packetsReceived > 0, size > 0);
    } else {
        const QString local = sshd.scratch("data.dat");
        WriteBytes(local, data);
        if (naming == Naming::ByMask) {
            // For an upload the test itself expands the mask, on the local folder. The session
            // sees a plain name, so no listing adds to its transaction count.
            QDir folder(sshd.scratch());
            const auto found = folder.entryList({"*.dat"}, QDir::Files);
            // Holds only while data.dat is the one .dat file in the scratch folder; front() below
            // relies on it.
            ASSERT_EQ(found.size(), 1);
            name = found.front().toStdString();
        }
        (*s)->StoreFile(local.toStdString(), name);
        // Reads the file straight from the server's home folder, so the check doesn't depend on
        // the session's own download.
        EXPECT_EQ(ReadBytes(sshd.homePath("files/" + QString::fromStdString(name))), data);
        EXPECT_EQ((*s)->SentCount(), static_cast<std::int64_t>(size));
        EXPECT_TRUE((*s)->RemoteTransferStarted());
        EXPECT_EQ(s->events.packetsSent > 0, size > 0);
    }
    // A listing is a transaction of its own: a download by mask counts 2, the listing and the
    // retrieve, and the other combinations count 1.
    EXPECT_EQ(s->events.starts, naming == Naming::ByMask && direction == Direction::Download ? 2 : 1);
    // Each transaction that started must also have reported its stop.
    EXPECT_EQ(s->events.stops, s->events.starts);
    EXPECT_TRUE((*s)->ControlConnected());
    (*s)->Disconnect();
    EXPECT_FALSE((*s)->ControlConnected());
    EXPECT_EQ(s->events.disconnects, 1);
}

// The sizes cover nothing to move, a single byte, and 3145728 + 17 = 3145745 bytes, which leaves a
// partial last block for a transfer in blocks of 1024 bytes or a larger power of two.
INSTANTIATE_TEST_SUITE_P(Sizes, SshdTransfer,
                         ::testing::Combine(::testing::Values(Direction::Download, Direction::Upload),
                                            ::testing::Values(Naming::ByName, Naming::ByMask),
                                            ::testing::Values(std::size_t{0}, std::size_t{1},
                                                              std::size_t{3 * 1024 * 1024 + 17})),
                         [](const auto& info) {
                             // Builds names such as DownloadByMask1. GoogleTest needs them unique
                             // and free of punctuation, so they are put together from plain words
                             // and digits.
                             return std::string(std::get<0>(info.param) == Direction::Download ? "Download"
                                                                                               : "Upload") +
                                    (std::get<1>(info.param) == Naming::ByName ? "ByName" : "ByMask") +
                                    std::to_string(std::get<2>(info.param));
                         });

TEST(Sshd, ReachesTheServerByIPv4AddressIPv6AddressAndName)
{
    Sshd sshd;
    // Pairs the host to connect to with the address expected in the log. What localhost resolves
    // to depends on the machine, so no particular address is demanded for it.
    std::vector<std::pair<std::string, std::string>> hosts = {{"127.0.0.1", "127.0.0.1"},
                                                              {"localhost", ""}};
    // The IPv6 case runs only where the server reports that it can be reached that way.
    if (sshd.ipv6())
        hosts.emplace_back("::1", "::1");
    for (const auto& [host, address] : hosts) {
        // KeySession always takes the host from sshd, so the key and the fingerprint are set by
        // hand here for a session with another host.
        TestSession s(host, sshd.port(), sshd.user());
        s->KeyFile = sshd.key().privateKey;
        s->HostKeyFingerprint = Fingerprint(sshd.hostPublicKey());
        s->Connect();
        EXPECT_TRUE(s->ControlConnected()) << host;
        EXPECT_TRUE(s.events.logged("SSH: connecting to " + address)) << s.events.joined();
        s->Disconnect();
        EXPECT_FALSE(s->ControlConnected()) << host;
    }
}

// The folder holds names that match a mask but must not be listed, and each listed size is checked
// against the file's real content.
TEST(Sshd, ListsPlainFilesAndLinksToFilesMatchingTheMasks)
{
    Sshd sshd;
    auto s = KeySession(sshd);
    sshd.makeDir("out");
    // A folder whose name matches *.txt, which the expected lists leave out.
    sshd.makeDir("out/sub.txt");
    sshd.putFile("out/a.txt", "aaa");
    // Upper case on purpose: *.txt must find it too, so masks ignore case.
    sshd.putFile("out/B.TXT", "bb");
    sshd.putFile("out/c.csv", "c");
    sshd.putFile("out/noext", "1234");
    // Two links with matching names: the one to a file is listed, the one to a folder is not.
    QFile::link(sshd.homePath("out/a.txt"), sshd.homePath("out/link.txt"));
    QFile::link(sshd.homePath("out/sub.txt"), sshd.homePath("out/dirlink.txt"));
    (*s)->Connect();
    (*s)->ChangeRemoteDir("out");

    struct Case {
        std::string mask;
        std::vector<std::string> names;
    };
    // Names stand in byte order, the order of the sort below, so B.TXT precedes a.txt. The mask
    // noext has no wildcard and finds nothing although the file exists, while noext* finds it.
    const Case cases[] = {
        {"*.txt", {"B.TXT", "a.txt", "link.txt"}},
        {"*.txt;*.csv", {"B.TXT", "a.txt", "c.csv", "link.txt"}},
        {"noext", {}},
        {"noext*", {"noext"}},
        {"*", {"B.TXT", "a.txt", "c.csv", "link.txt", "noext"}},
        {"?.csv", {"c.csv"}},
    };
    for (const Case& c : cases) {
        (*s)->ListRemote(c.mask);
        // Name and size are paired before sorting, so that each size stays with its file; at()
        // throws if there are fewer sizes than names.
        std::vector<std::pair<std::string, std::string>> listed;
        for (std::size_t i = 0; i < (*s)->ListedFileNames().size(); ++i)
            listed.emplace_back((*s)->ListedFileNames()[i], (*s)->ListedFileSizes().at(i));
        // The order in which a server lists a folder is not fixed, so it must not decide the
        // result.
        std::sort(listed.begin(), listed.end());
        std::vector<std::string> names;
        for (const auto& entry : listed)
            names.push_back(entry.first);
        EXPECT_EQ(names, c.names) << c.mask;
        // Reading through the link gives the target's content, so link.txt must be listed with 3,
        // the size of a.txt, and not with the length of the path stored in the link.
        for (const auto& entry : listed)
            EXPECT_EQ(entry.second, std::to_string(ReadBytes(sshd.homePath("out/" + QString::fromStdString(
                                                                                          entry.first)))
                                                                .size()))
                << entry.first;
    }
}

// Walks home, a, a/b and back to a, then provokes three refusals there and checks that neither the
// folder nor the connection is lost.
TEST(Sshd, FoldersResolveRelativeToTheCurrentOneAndDeleteRemovesTheFile)
{
    Sshd sshd;
    auto s = KeySession(sshd);
    sshd.makeDir("a/b");
    sshd.putFile("a/b/gone.txt", "x");
    sshd.putFile("a/plain.txt", "x");
    (*s)->Connect();
    const std::string home = (*s)->RemoteDirectory();
    // Canonical paths are compared because the temporary folder may itself be reached through a
    // symbolic link.
    EXPECT_EQ(QDir(QString::fromStdString(home)).canonicalPath(), QDir(sshd.home()).canonicalPath());

    (*s)->ChangeRemoteDir("a");
    (*s)->ChangeRemoteDir("b");
    // The second change starts from the result of the first: home, then home/a, then home/a/b.
    EXPECT_EQ((*s)->RemoteDirectory(), home + "/a/b");
    (*s)->DeleteRemoteFile("gone.txt");
    EXPECT_FALSE(QFile::exists(sshd.homePath("a/b/gone.txt")));
    // The caller gave only gone.txt; the log must show the full path that the name resolved to.
    EXPECT_TRUE(s->events.logged("SFTP: remove " + home + "/a/b/gone.txt"));

    (*s)->ChangeRemoteDir("..");
    // The parent is stored resolved, as home/a and not as home/a/b/.. with the dots left in.
    EXPECT_EQ((*s)->RemoteDirectory(), home + "/a");

    // Refusals keep the folder and name the status.
    struct Refusal {
        std::function<void()> call;
        int status;
    };
    // The second target exists but is a file, so it has to give 19 instead of the 2 of a missing
    // name.
    const Refusal refusals[] = {
        {[&] { (*s)->ChangeRemoteDir("missing"); }, 2},
        {[&] { (*s)->ChangeRemoteDir("plain.txt"); }, 19},
        {[&] { (*s)->DeleteRemoteFile("missing.txt"); }, 2},
    };
    // All three calls share one session, so each needs the folder and connection that the one
    // before must have left intact.
    for (const Refusal& r : refusals) {
        try {
            r.call();
            // ADD_FAILURE lets the remaining cases run, where FAIL would leave the test at once.
            ADD_FAILURE() << "no error for status " << r.status;
        } catch (const SftpError& e) {
            EXPECT_EQ(e.kind(), SftpError::Kind::Status);
            EXPECT_EQ(e.status(), r.status) << e.what();
        }
        EXPECT_EQ((*s)->RemoteDirectory(), home + "/a");
        EXPECT_TRUE((*s)->ControlConnected());
    }
    EXPECT_TRUE(s->events.logged("SFTP: status 2 no such file"));
}

// The refusal must come before the local file is opened for writing, or its old content would be
// lost.
TEST(Sshd, RetrieveOfAMissingFileLeavesTheLocalFileAlone)
{
    Sshd sshd;
    auto s = KeySession(sshd);
    const QString local = sshd.scratch("keep.txt");
    WriteBytes(local, "precious");
    (*s)->Connect();
    try {
        (*s)->RetrieveFile("missing.txt", local.toStdString());
        FAIL() << "no error";
    } catch (const SftpError& e) {
        EXPECT_EQ(e.status(), 2);
        // The message carries the full remote path, although only the name was passed in.
        EXPECT_EQ(std::string(e.what()), "No such file: " + (*s)->RemoteDirectory() + "/missing.txt (SFTP status 2)");
    }
    EXPECT_EQ(ReadBytes(local), "precious");
    EXPECT_FALSE((*s)->LocalFileTouched());
    // No start event: the failure comes before the transfer counts as begun, so no stop event is
    // owed either.
    EXPECT_EQ(s->events.starts, 0);
    EXPECT_EQ((*s)->LastReplyCode(), 2);
}

// Each side starts with a true prefix of the data, and the result must equal the whole. Bytes
// written at a wrong offset would differ from the pattern and show in the comparison.
TEST(Sshd, ResumeContinuesBothWaysWithoutSplicing)
{
    Sshd sshd;
    auto s = KeySession(sshd);
    const std::string data = Pattern(2 * 1024 * 1024 + 3, 7);
    sshd.putFile("down.bin", data);
    const QString local = sshd.scratch("down.bin");
    // ResumeRetrieve is given no offset, so it has to go by these 700001 bytes.
    WriteBytes(local, data.substr(0, 700001));
    (*s)->Connect();
    (*s)->ResumeRetrieve("down.bin", local.toStdString());
    EXPECT_EQ(ReadBytes(local), data);
    // Only the rest counts as received: 2097155 - 700001 = 1397154 bytes.
    EXPECT_EQ((*s)->ReceivedCount(), static_cast<std::int64_t>(data.size() - 700001));

    const QString up = sshd.scratch("up.bin");
    WriteBytes(up, data);
    // The server holds the first 123457 bytes, and the same number is passed to ResumeStore as the
    // offset. The two must agree.
    sshd.putFile("up.bin", data.substr(0, 123457));
    (*s)->ResumeStore(up.toStdString(), "up.bin", 123457);
    EXPECT_EQ(ReadBytes(sshd.homePath("up.bin")), data);
    // 2097155 - 123457 = 1973698 bytes sent.
    EXPECT_EQ((*s)->SentCount(), static_cast<std::int64_t>(data.size() - 123457));
}

// --- logins ------------------------------------------------------------------

enum class Login { Key, KeyWithPassphrase, Password, WrongPassword, WrongPassphraseThenPassword };

class SshdLogin : public ::testing::TestWithParam<Login> {};

// Covers each way in, plus a wrong password, and afterwards searches the session's status lines
// for the secrets.
TEST_P(SshdLogin, TakesTheKeyThenThePassword)
{
    const Login login = GetParam();
    Sshd sshd;
    // Only these three cases need a server that accepts passwords; the key cases run on any
    // account.
    const bool needsPassword = login == Login::Password || login == Login::WrongPassword ||
                               login == Login::WrongPassphraseThenPassword;
    if (needsPassword && !sshd.passwordLogin())
        GTEST_SKIP() << "password logins need a throwaway account (run as root)";
    TestSession s(sshd.host(), sshd.port(), sshd.user());
    s->HostKeyFingerprint = Fingerprint(sshd.hostPublicKey());
    switch (login) {
    case Login::Key:
        s->KeyFile = sshd.key().privateKey;
        break;
    case Login::KeyWithPassphrase:
        s->KeyFile = sshd.passphraseKey().privateKey;
        s->KeyPassphrase = sshd.passphraseKey().passphrase;
        break;
    case Login::Password:
        s->Password = sshd.password();
        break;
    case Login::WrongPassword:
        // The correct password is part of the wrong one, so the search of the log at the end would
        // find this one as well.
        s->Password = sshd.password() + "x";
        break;
    // The key cannot be unlocked with this phrase, so the login has to go on to the password
    // instead of giving up.
    case Login::WrongPassphraseThenPassword:
        s->KeyFile = sshd.passphraseKey().privateKey;
        s->KeyPassphrase = "not the phrase";
        s->Password = sshd.password();
        break;
    }
    if (login == Login::WrongPassword) {
        try {
            s->Connect();
            FAIL() << "a wrong password logged in";
        } catch (const SftpError& e) {
            EXPECT_EQ(e.kind(), SftpError::Kind::Session);
            // The exact text matters: it names the user and leaves out the password.
            EXPECT_EQ(std::string(e.what()), "Authentication failed for user " + sshd.user());
        }
        EXPECT_FALSE(s->ControlConnected());
        // A failed login also closes the connection and reports it once, although ControlConnected
        // never became true for the caller.
        EXPECT_EQ(s.events.disconnects, 1);
        // The server's own log proves that the password was sent and refused there, and that the
        // client did not fail earlier for another reason. It is waited for because sshd is a
        // separate process.
        EXPECT_TRUE(sshd.waitForLog("Failed password for " + sshd.user()));
    } else {
        s->Connect();
        EXPECT_TRUE(s->ControlConnected());
        const bool byKey = login == Login::Key || login == Login::KeyWithPassphrase;
        // The log must name the method that succeeded, and for a key also its file. For a wrong
        // passphrase this shows that the password did the work.
        EXPECT_TRUE(s.events.logged(byKey ? "with publickey " + s->KeyFile : "with password")) << s.events.joined();
        // A request after the login shows that the session is usable; an error here would throw
        // and fail the test.
        s->ListRemote("*");
    }
    // Neither secret ever reaches the log.
    for (const auto& line : s.events.status) {
        // Searching for an empty text always succeeds at position 0, so without a password this
        // check would fail on each line.
        if (!sshd.password().empty()) {
            EXPECT_EQ(line.find(sshd.password()), std::string::npos) << line;
        }
        EXPECT_EQ(line.find(sshd.passphraseKey().passphrase), std::string::npos) << line;
    }
}

// Indexed by the enum's value, so the names must stay in the order of Login; a new case needs its
// name at the same place.
std::string LoginName(const ::testing::TestParamInfo<Login>& info)
{
    static const char* const kNames[] = {"Key", "KeyWithPassphrase", "Password", "WrongPassword",
                                         "WrongPassphraseThenPassword"};
    return kNames[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Methods, SshdLogin,
                         ::testing::Values(Login::Key, Login::KeyWithPassphrase, Login::Password,
                                           Login::WrongPassword, Login::WrongPassphraseThenPassword),
                         LoginName);

// --- host keys -----------------------------------------------------------------

enum class HostCheck { FingerprintMatch, FingerprintMismatch, KnownHostsPlain, KnownHostsHashed,
                       KnownHostsOtherKey, UnknownHost };

class SshdHostKey : public ::testing::TestWithParam<HostCheck> {};

// Each case prepares a fingerprint, a known_hosts file or both, then expects either a login or a
// refusal that comes before sshd sees any attempt to authenticate.
TEST_P(SshdHostKey, IsCheckedBeforeAnyAuthentication)
{
    const HostCheck check = GetParam();
    Sshd sshd;
    TestSession s(sshd.host(), sshd.port(), sshd.user());
    s->KeyFile = sshd.key().privateKey;
    const QString knownHosts = sshd.scratch("known_hosts");
    s->KnownHostsFile = knownHosts.toStdString();
    // A real key that is not the server's, used wherever a case needs a wrong one.
    const KeyPair other = MakeKey(sshd.scratch(), "other_host_key");
    const std::string fingerprint = Fingerprint(sshd.hostPublicKey());
    // An entry for another host comes first in every file.
    std::string file = KnownHostsLine("192.0.2.1", 22, other.publicKey);
    switch (check) {
    case HostCheck::FingerprintMatch:
        s->HostKeyFingerprint = fingerprint;
        // The file contradicts the fingerprint, yet the login must succeed: a given fingerprint
        // decides alone.
        file += KnownHostsLine(sshd.host(), sshd.port(), other.publicKey); // not consulted
        break;
    case HostCheck::FingerprintMismatch:
        s->HostKeyFingerprint = Fingerprint(other.publicKey);
        // The reverse: the file holds the right key, but it must not rescue a wrong fingerprint.
        file += KnownHostsLine(sshd.host(), sshd.port(), sshd.hostPublicKey()); // not consulted
        break;
    case HostCheck::KnownHostsPlain:
        file += KnownHostsLine(sshd.host(), sshd.port(), sshd.hostPublicKey());
        break;
    case HostCheck::KnownHostsHashed:
        // The last argument asks for a hashed entry, in which the host name cannot be read and has
        // to be matched by its hash.
        file += KnownHostsLine(sshd.host(), sshd.port(), sshd.hostPublicKey(), true);
        break;
    case HostCheck::KnownHostsOtherKey:
        // The host is known with a different key, which must be reported as a mismatch and not as
        // an unknown host.
        file += KnownHostsLine(sshd.host(), sshd.port(), other.publicKey);
        break;
    case HostCheck::UnknownHost:
        // The right key under port 22 must not vouch for the server on its own port, so this host
        // counts as unknown.
        file += KnownHostsLine(sshd.host(), 22, sshd.hostPublicKey()); // another port
        break;
    }
    // Written once the case has added its line, and before Connect, which needs the finished file.
    WriteBytes(knownHosts, file);

    const bool accepted = check == HostCheck::FingerprintMatch || check == HostCheck::KnownHostsPlain ||
                          check == HostCheck::KnownHostsHashed;
    if (accepted) {
        s->Connect();
        // The log must say which source accepted the key, so a login through the wrong source
        // fails here.
        EXPECT_TRUE(s.events.logged("SSH: host key ssh-ed25519 " + fingerprint + " matches " +
                                    (check == HostCheck::FingerprintMatch ? "HostKeyFingerprint"
                                                                          : "known_hosts " + s->KnownHostsFile)))
            << s.events.joined();
        EXPECT_TRUE(s->ControlConnected());
        // What follows applies to refusals only.
        return;
    }
    std::string message;
    try {
        s->Connect();
        FAIL() << "the host key was accepted";
    } catch (const SftpError& e) {
        EXPECT_EQ(e.kind(), SftpError::Kind::Session);
        message = e.what();
    }
    // A refusal shows the key type and the fingerprint that the server really offered, so that a
    // user can compare it or enter it.
    EXPECT_NE(message.find("ssh-ed25519 " + fingerprint), std::string::npos) << message;
    EXPECT_NE(message.find(check == HostCheck::UnknownHost ? "Unknown host key" : "does not match"),
              std::string::npos)
        << message;
    EXPECT_FALSE(s->ControlConnected());
    // sshd saw the client go away after the key exchange, and no request to
    // authenticate before that.
    ASSERT_TRUE(sshd.waitForLog("Connection closed by 127.0.0.1")) << sshd.log();
    // The key exchange must have completed, otherwise the missing authentication request would
    // prove nothing. The closing line was awaited first, because until then a request could still
    // turn up in the log.
    EXPECT_NE(sshd.log().find("KEX done"), std::string::npos) << sshd.log();
    EXPECT_EQ(sshd.log().find("userauth-request"), std::string::npos) << sshd.log();
}

// As in LoginName, the order must follow the enum, here HostCheck.
std::string HostCheckName(const ::testing::TestParamInfo<HostCheck>& info)
{
    static const char* const kNames[] = {"FingerprintMatch",  "FingerprintMismatch", "KnownHostsPlain",
                                         "KnownHostsHashed",  "KnownHostsOtherKey",  "UnknownHost"};
    return kNames[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Checks, SshdHostKey,
                         ::testing::Values(HostCheck::FingerprintMatch, HostCheck::FingerprintMismatch,
                                           HostCheck::KnownHostsPlain, HostCheck::KnownHostsHashed,
                                           HostCheck::KnownHostsOtherKey, HostCheck::UnknownHost),
                         HostCheckName);

} // namespace
