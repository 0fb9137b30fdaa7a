// Passive mode, explicit TLS and IPv6: transfers against pyftpdlib in every
// combination of mode, security and address family, the certificate
// refusals, and the faults of the scripted server.

#include "ftp/ftp_client.h"

#include "ftp_test_support.h"
#include "network/network_support.h"
#include "support/ftp_servers.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

using ftptest::Certificates;
using ftptest::ErrorOf;
using ftptest::HasIpv6Loopback;
using ftptest::ReadFile;
using ftptest::SameBytes;
using ftptest::Std;
using ftptest::TestData;
using ftptest::WriteFile;
using Lines = std::vector<std::string>;

// Runs the client against three kinds of server and checks the bytes that arrive, the commands the
// server saw and the status lines the client logged. pyftpdlib serves the plain transfers and the
// certificate cases, vsftpd the TLS transfers, and a scripted server plays refusals and odd
// replies. The server starts first because its port is needed to aim the client; passive mode, TLS
// and trust settings follow, and Connect comes after them because it opens the session they
// govern. Files are planted and read back directly on disk, so a transfer is not checked by
// another transfer.
bool Contains(const Lines& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// rfind with a start of 0 can only match at the front: "USER" is found in "USER anonymous" but not
// in a line that mentions it later. An empty list gives false.
bool AnyStartsWith(const Lines& lines, const std::string& prefix)
{
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

// A pyftpdlib server (TLS with certificate, IPv6 on host "::1") that records
// the commands it receives, and a recorded client aimed at it.
class RealServerTest : public ::testing::Test {
protected:
    // Must run before the client connects, since the port is known only once the server is up. The
    // certificate is the base name of a pair in the Certificates folder: "server" stands for
    // server.pem and server.key. With null, both paths keep their defaults.
    void start(const std::string& serverHost, const char* certificate = nullptr)
    {
        testsupport::PyFtpdOptions options;
        options.host = serverHost;
        options.recordFile = dir.filePath("record.txt");
        if (certificate) {
            options.certFile = Certificates::get().path((std::string(certificate) + ".pem").c_str());
            options.keyFile = Certificates::get().path((std::string(certificate) + ".key").c_str());
        }
        server = std::make_unique<testsupport::PyFtpdServer>("agent", "s3cret-pw", options);
        rec.target(server->port(), server->user(), server->password());
    }
    ftp::FtpClient& client() { return *rec.client; }
    std::string local(const char* name) const { return Std(dir.filePath(name)); }
    // The command lines the server received.
    Lines serverCommands() const
    {
        // Reads the file the server records to. If it cannot be opened the list is empty, so a
        // test that expects commands fails in its comparison. Empty pieces are skipped because the
        // break after the last line leaves one behind.
        QFile file(dir.filePath("record.txt"));
        Lines lines;
        if (!file.open(QIODevice::ReadOnly))
            return lines;
        for (const QByteArray& line : file.readAll().split('\n'))
            if (!line.isEmpty())
                lines.push_back(line.toStdString());
        return lines;
    }

    // The order of the members matters. They are destroyed from the last to the first, so the
    // client goes before the server, and the folder with the record file goes last. The client is
    // also built from app, which must exist by then.
    QTemporaryDir dir;
    platform::Application app;
    // Null until start() has run.
    std::unique_ptr<testsupport::PyFtpdServer> server;
    ftptest::RecordedClient rec{app};
};

// --- transfers in every combination ---------------------------------------

struct Network {
    // Becomes the last part of the test's name, so it must be unique in its table and made of
    // letters and digits, without blanks or dashes.
    const char* name;
    bool passive;
    bool tls;
    bool v6;
    // The IPv6 rows use the address both with and without brackets, as both must work. In the TLS
    // rows it must also be a name that the server's certificate carries, or the connect is
    // refused.
    const char* host; // as the job names it
};

// Plain sessions against pyftpdlib, TLS sessions against vsftpd, which
// drops a data connection that does not resume the control connection's
// TLS session (require_ssl_reuse) and fails an upload that is reset before
// the server has read it all.
class NetworkTransferTest : public ::testing::TestWithParam<Network> {
protected:
    QTemporaryDir dir;
    platform::Application app;
    ftptest::RecordedClient rec{app};
};

TEST_P(NetworkTransferTest, DownloadUploadAndListingAreByteIdentical)
{
    const Network& n = GetParam();
    // Skipping ends the test body here, before a server is started on an address this machine does
    // not have.
    if (n.v6 && !HasIpv6Loopback())
        GTEST_SKIP() << "this machine has no IPv6 loopback (::1)";
    std::unique_ptr<testsupport::PyFtpdServer> plain;
    std::unique_ptr<ftptest::Vsftpd> secure;
    // Maps a file name to its place on the server's disk, whichever server runs. The lambdas hold
    // the server pointers by reference, so this may be called only while those are alive.
    std::function<QString(const QString&)> remote;
    // Without this check the constructor of Vsftpd would throw, and the test would fail instead of
    // being skipped.
    if (n.tls && !QFile::exists(QString::fromLatin1(ftptest::kVsftpd)))
        GTEST_SKIP() << "vsftpd is not installed (scripts/setup installs it)";
    if (n.tls) {
        secure = std::make_unique<ftptest::Vsftpd>(n.v6);
        // This server takes anonymous users only, so the login differs from the plain case.
        rec.target(secure->port(), "anonymous", "guest");
        remote = [&](const QString& name) { return secure->path(name); };
    } else {
        testsupport::PyFtpdOptions options;
        options.host = n.v6 ? "::1" : "127.0.0.1";
        plain = std::make_unique<testsupport::PyFtpdServer>("agent", "s3cret-pw", options);
        rec.target(plain->port(), plain->user(), plain->password());
        remote = [&](const QString& name) { return plain->rootPath(name); };
    }
    ftp::FtpClient& client = *rec.client;
    client.Host = n.host;
    client.Passive = n.passive;
    client.TLS = n.tls;
    // The first use in a run makes the certificates, even when that first row is a plain one.
    client.TLSCAFile = Std(Certificates::get().path("ca.pem"));
    client.StallTimeout = 60;
    // The two files differ in length, so one cannot pass for the other. 2,000,001 is odd, so with
    // any even block size the upload ends in a partial block.
    const std::string down = TestData(3'000'000, 21);
    const std::string up = TestData(2'000'001, 22);
    WriteFile(remote("down.bin"), down);
    WriteFile(dir.filePath("up.bin"), up);

    client.Connect();
    // On vsftpd the files lie in the writable folder "pub", below the root where the login lands;
    // on pyftpdlib they lie in the root itself.
    if (n.tls)
        client.ChangeRemoteDir("pub");
    client.SetTransferType(2);
    client.RetrieveFile("down.bin", Std(dir.filePath("down.bin")));
    client.StoreFile(Std(dir.filePath("up.bin")), "up.bin");
    // Listed after the upload, so that up.bin must show up with its full size next to the planted
    // file.
    client.ListRemote("*.bin");
    client.Disconnect();

    // The comparison is reduced to true or false, because EXPECT_EQ would print megabytes on a
    // mismatch.
    EXPECT_TRUE(SameBytes(ReadFile(dir.filePath("down.bin")), down));
    EXPECT_TRUE(SameBytes(ReadFile(remote("up.bin")), up));
    EXPECT_EQ(client.ListedFileNames(), (Lines{"down.bin", "up.bin"}));
    EXPECT_EQ(client.ListedFileSizes(), (Lines{"3000000", "2000001"}));

    // The dialogue as the log shows it: the data connection's set-up three
    // times (retrieve, store, list), TLS before the login.
    const Lines statuses = rec.statuses();
    const auto count = [&](const std::string& prefix) {
        return std::count_if(statuses.begin(), statuses.end(),
                             [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
    };
    // For each row exactly one of these three commands appears, once for each transfer.
    // ActivePlainIPv6, for example, expects no EPSV, no PORT and three EPRT.
    EXPECT_EQ(count("EPSV"), n.passive ? 3 : 0);
    EXPECT_EQ(count("PORT *"), !n.passive && !n.v6 ? 3 : 0);
    EXPECT_EQ(count("EPRT |2|::1|"), !n.passive && n.v6 ? 3 : 0);
    // PASV is only the fallback after a refused EPSV, and neither server refuses it.
    EXPECT_EQ(count("PASV"), 0);
    EXPECT_EQ(count("AUTH TLS"), n.tls ? 1 : 0);
    EXPECT_EQ(count("TLS: TLSv1."), n.tls ? 1 : 0);
    EXPECT_EQ(count("PBSZ 0"), n.tls ? 1 : 0);
    EXPECT_EQ(count("PROT P"), n.tls ? 1 : 0);
    if (n.tls) {
        // The position of the first equal line, or the length of the list if there is none. The
        // counts above already prove that AUTH TLS, PBSZ 0 and PROT P are there. A missing USER
        // line would get the end position and fail the second comparison.
        const auto at = [&](const std::string& line) {
            return std::find(statuses.begin(), statuses.end(), line) - statuses.begin();
        };
        EXPECT_LT(at("AUTH TLS"), at("USER anonymous"));
        EXPECT_LT(at("USER anonymous"), at("PBSZ 0"));
        EXPECT_LT(at("PBSZ 0"), at("PROT P"));
    }
}

// All eight combinations of mode, security and address family.
const Network kNetworks[] = {
    {"ActivePlainIPv4", false, false, false, "127.0.0.1"},
    {"PassivePlainIPv4", true, false, false, "127.0.0.1"},
    {"ActiveTlsIPv4", false, true, false, "localhost"},
    {"PassiveTlsIPv4", true, true, false, "127.0.0.1"},
    {"ActivePlainIPv6", false, false, true, "[::1]"},
    {"PassivePlainIPv6", true, false, true, "::1"},
    {"ActiveTlsIPv6", false, true, true, "::1"},
    {"PassiveTlsIPv6", true, true, true, "[::1]"},
};

INSTANTIATE_TEST_SUITE_P(ModeSecurityFamily, NetworkTransferTest, ::testing::ValuesIn(kNetworks),
                         [](const ::testing::TestParamInfo<Network>& info) { return std::string(info.param.name); });

// --- many files in a row in active mode -----------------------------------

std::size_t OpenDescriptors()
{
    // On Linux this folder holds one link for each open descriptor of the process. The System
    // filter is needed for sockets and pipes to be counted. Reading the folder may itself take a
    // descriptor, but it does so at both counts, so the difference stays true.
    return static_cast<std::size_t>(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

// Every file of a session gets a listener of its own: files in a row, down
// and up, arrive whole, each announced once, and no listener or data
// socket is left open after the session.
class ActiveManyFilesTest : public ::testing::TestWithParam<Network> {};

TEST_P(ActiveManyFilesTest, EveryFileHasItsOwnListenerAndNothingIsLeftOpen)
{
    const Network& n = GetParam();
    if (n.v6 && !HasIpv6Loopback())
        GTEST_SKIP() << "this machine has no IPv6 loopback (::1)";
    QTemporaryDir dir;
    platform::Application app;
    ftptest::RecordedClient rec(app);
    testsupport::PyFtpdOptions options;
    options.host = n.v6 ? "::1" : "127.0.0.1";
    testsupport::PyFtpdServer server("agent", "s3cret-pw", options);
    rec.target(server.port(), server.user(), server.password());
    ftp::FtpClient& client = *rec.client;
    client.Host = n.host;
    // In active mode the client is the side that listens, and its listeners are what this test
    // counts.
    client.Passive = false;
    client.StallTimeout = 60;
    constexpr int kFiles = 40;
    for (int i = 0; i < kFiles; ++i) {
        // Each file has its own length and content, so a file stored under a neighbour's name is
        // noticed: d0 has 4096 bytes and d39 has 4135, while u39 has 4057.
        WriteFile(server.rootPath(QStringLiteral("d%1").arg(i)), TestData(4096 + i, 100 + i));
        WriteFile(dir.filePath(QStringLiteral("u%1").arg(i)), TestData(4096 - i, 200 + i));
    }
    // Counted once the server and the files exist and before the session opens, so that only the
    // session can change the number.
    const std::size_t before = OpenDescriptors();

    client.Connect();
    client.SetTransferType(2);
    for (int i = 0; i < kFiles; ++i) {
        client.RetrieveFile(Std(QStringLiteral("d%1").arg(i)), Std(dir.filePath(QStringLiteral("d%1").arg(i))));
        client.StoreFile(Std(dir.filePath(QStringLiteral("u%1").arg(i))), Std(QStringLiteral("u%1").arg(i)));
    }
    client.Disconnect();
    app.processMessages();

    for (int i = 0; i < kFiles; ++i) {
        EXPECT_TRUE(SameBytes(ReadFile(dir.filePath(QStringLiteral("d%1").arg(i))), TestData(4096 + i, 100 + i))) << i;
        EXPECT_TRUE(SameBytes(ReadFile(server.rootPath(QStringLiteral("u%1").arg(i))), TestData(4096 - i, 200 + i)))
            << i;
    }
    const Lines statuses = rec.statuses();
    const std::string announce = n.v6 ? "EPRT |2|::1|" : "PORT ";
    // Forty files each way make 80 announcements. Fewer would mean that a listener was shared,
    // more that a transfer was announced twice.
    EXPECT_EQ(std::count_if(statuses.begin(), statuses.end(),
                            [&](const std::string& s) { return s.rfind(announce, 0) == 0; }),
              2 * kFiles);
    // One descriptor left open for each transfer would put this 80 above the first count.
    EXPECT_EQ(OpenDescriptors(), before);
}

// The test reads only the name, the family and the host from these rows; it sets active mode
// itself.
const Network kActiveNetworks[] = {
    {"IPv4", false, false, false, "127.0.0.1"},
    {"IPv6", false, false, true, "::1"},
};

INSTANTIATE_TEST_SUITE_P(Family, ActiveManyFilesTest, ::testing::ValuesIn(kActiveNetworks),
                         [](const ::testing::TestParamInfo<Network>& info) { return std::string(info.param.name); });

// --- a broken transfer resumed over TLS and passive ---------------------------

TEST(TlsResumeTest, ABrokenBinaryDownloadAndUploadAreResumed)
{
    if (!QFile::exists(QString::fromLatin1(ftptest::kVsftpd)))
        GTEST_SKIP() << "vsftpd is not installed (scripts/setup installs it)";
    // As this server requires TLS session reuse, the data connections of the resumed transfers
    // have to meet that rule as well.
    ftptest::Vsftpd server;
    QTemporaryDir dir;
    platform::Application app;
    ftptest::RecordedClient rec(app);
    rec.target(server.port(), "anonymous", "guest");
    ftp::FtpClient& client = *rec.client;
    client.Passive = true;
    client.TLS = true;
    client.TLSCAFile = Std(Certificates::get().path("ca.pem"));
    client.StallTimeout = 60;
    const std::string big = TestData(4'000'000, 31);
    WriteFile(server.path("big.bin"), big);
    const std::string local = Std(dir.filePath("big.bin"));
    client.Connect();
    client.ChangeRemoteDir("pub");
    client.SetTransferType(2);

    // The download breaks off once a million bytes have come.
    bool broken = false;
    // Called while RetrieveFile is still running. The flag lets the abort happen once only, and
    // the assertion further down uses it to prove that the break really took place.
    client.OnPacketRecvd = [&] {
        if (!broken && client.ReceivedCount() >= 1'000'000) {
            broken = true;
            client.AbortTransfer();
        }
    };
    // The abort must reach the caller as an error; a quiet return would make a partial file look
    // complete.
    EXPECT_NE(ErrorOf([&] { client.RetrieveFile("big.bin", local); }), "");
    ASSERT_TRUE(broken);
    // Measured before the resume, which goes on writing to this same file.
    const auto part = ReadFile(dir.filePath("big.bin")).size();
    // What was counted as received before the abort must be on disk, and the file must still be
    // incomplete, or there would be nothing to resume.
    EXPECT_GE(part, 1'000'000u);
    EXPECT_LT(part, big.size());
    client.OnPacketRecvd = nullptr;
    client.ResumeRetrieve("big.bin", local);
    EXPECT_TRUE(SameBytes(ReadFile(dir.filePath("big.bin")), big));
    // A download from the start would give the right bytes too, so the count has to show that only
    // the rest was fetched: with 1,200,000 bytes on disk, 2,800,000 must have come.
    EXPECT_EQ(client.ReceivedCount(), static_cast<std::int64_t>(big.size() - part));
    EXPECT_EQ(rec.count("REST RETR big.bin"), 1);

    // An upload whose first 1,500,000 bytes reached the server.
    WriteFile(server.path("up.bin"), big.substr(0, 1'500'000));
    // The source is the download completed above, so this step depends on it. The server already
    // holds the first 1,500,000 bytes, and the last argument tells the client to go on from there
    // with the remaining 2,500,000.
    client.ResumeStore(local, "up.bin", 1'500'000);
    EXPECT_TRUE(SameBytes(ReadFile(server.path("up.bin")), big));
    client.Disconnect();
}

// --- certificates ----------------------------------------------------------

struct CertificateCase {
    const char* name;
    const char* serverCertificate;
    const char* caFile;      // "" for the system's store
    const char* fingerprint; // a certificate whose fingerprint is pinned, or ""
    const char* error;       // the connect error's start; "" when it connects
};

// RealServerTest is already a gtest fixture, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class CertificateTest : public RealServerTest, public ::testing::WithParamInterface<CertificateCase> {};

TEST_P(CertificateTest, RefusedBeforeTheLoginOrTrusted)
{
    const CertificateCase& c = GetParam();
    start("127.0.0.1", c.serverCertificate);
    client().TLS = true;
    client().Passive = true;
    // Set only when the row names a file; otherwise the client keeps its default, the system's
    // store.
    if (*c.caFile)
        client().TLSCAFile = Std(Certificates::get().path(c.caFile));
    // The pin is worked out from a certificate of this run. Naming a different one than the server
    // shows, such as "selfsigned" against "server", makes the mismatch.
    if (*c.fingerprint)
        client().TLSFingerprint = Certificates::get().fingerprint(c.fingerprint);
    const std::string error = ErrorOf([&] { client().Connect(); });
    if (!*c.error) {
        EXPECT_EQ(error, "");
        // The listing needs a data connection, so an accepted certificate is tried on that
        // connection too and not only on the login.
        client().ListRemote("");
        client().Disconnect();
        EXPECT_TRUE(Contains(serverCommands(), "PROT P"));
        return;
    }
    // Only the start is compared, so the client may add details after it.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    EXPECT_FALSE(client().ControlConnected());
    const Lines commands = serverCommands();
    // The strongest check of a refusal, made on the server's own record: nothing followed AUTH
    // TLS, so neither user name nor password was sent.
    EXPECT_EQ(commands, Lines{"AUTH TLS"});
    EXPECT_FALSE(AnyStartsWith(rec.statuses(), "USER"));
}

// The rows show how the checks combine. A matching fingerprint stands in for a trusted issuer, so
// a self-signed certificate connects without a CA file. It does not replace the check of the host
// name, and a wrong fingerprint refuses even a certificate that the CA file covers.
const CertificateCase kCertificateCases[] = {
    {"TrustedByTheCaFile", "server", "ca.pem", "", ""},
    {"UntrustedBySystemStore", "server", "", "", "TLS: the server's certificate is not issued by a trusted authority"},
    {"UntrustedByAnotherCa", "server", "other-ca.pem", "",
     "TLS: the server's certificate is not issued by a trusted authority"},
    {"SelfSignedUnpinned", "selfsigned", "ca.pem", "",
     "TLS: the server's certificate is not issued by a trusted authority"},
    {"WrongHostName", "wrongname", "ca.pem", "", "TLS: the server's certificate does not name 127.0.0.1"},
    {"Expired", "expired", "ca.pem", "", "TLS: the server's certificate has expired"},
    {"FingerprintMismatch", "server", "ca.pem", "selfsigned",
     "TLS: the server's certificate does not match TLSFingerprint"},
    {"FingerprintMismatchUntrusted", "server", "", "selfsigned",
     "TLS: the server's certificate does not match TLSFingerprint"},
    {"SelfSignedPinned", "selfsigned", "", "selfsigned", ""},
    {"PinnedStillNeedsTheRightName", "wrongname", "", "wrongname",
     "TLS: the server's certificate does not name 127.0.0.1"},
};

INSTANTIATE_TEST_SUITE_P(Tls, CertificateTest, ::testing::ValuesIn(kCertificateCases),
                         [](const ::testing::TestParamInfo<CertificateCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(TlsFingerprintText, OpensslOutputLowerCaseAndBadTexts)
{
    const std::string hex = Certificates::get().fingerprint("selfsigned");
    // 32 bytes as two hex digits each, with 31 colons between them, make 64 + 31 = 95. A
    // certificate that cannot be read gives an empty text and stops the test here.
    ASSERT_EQ(hex.size(), 95u);
    platform::Application app;
    // One server for the five clients below. Each attempt gets a new client, so no setting carries
    // over from the attempt before.
    testsupport::PyFtpdServer server("agent", "s3cret-pw",
                                     {"127.0.0.1", Certificates::get().path("selfsigned.pem"),
                                      Certificates::get().path("selfsigned.key"), {}});
    std::string lower = hex;
    lower.erase(std::remove(lower.begin(), lower.end(), ':'), lower.end());
    // Through unsigned char, because tolower is undefined for negative values.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
    // Two accepted forms: the line as openssl prints it, label and colons included, and the bare
    // 64 digits in lower case.
    for (const std::string& pin : {"sha256 Fingerprint=" + hex, lower}) {
        ftptest::RecordedClient rec(app);
        rec.target(server.port(), server.user(), server.password());
        rec.client->TLS = true;
        rec.client->TLSFingerprint = pin;
        EXPECT_EQ(ErrorOf([&] { rec.client->Connect(); }), "") << pin;
    }
    // Too short, too long with 66 digits, and the right length but starting with two characters
    // that are not hex digits.
    for (const std::string& pin : {std::string("12:34"), lower + "00", "zz" + lower.substr(2)}) {
        ftptest::RecordedClient rec(app);
        rec.target(server.port(), server.user(), server.password());
        rec.client->TLS = true;
        rec.client->TLSFingerprint = pin;
        // The message has to speak of the form of the text, so that a typing error is not taken
        // for a certificate that does not match.
        EXPECT_EQ(ErrorOf([&] { rec.client->Connect(); }),
                  "TLS: TLSFingerprint is not a SHA-256 fingerprint (64 hex digits)")
            << pin;
    }
}

// --- the scripted server's faults ------------------------------------------

class ScriptedNetworkTest : public ftptest::ScriptedClientTest {};

TEST_F(ScriptedNetworkTest, AuthTlsRefusedIsAConnectErrorWithoutLogin)
{
    serve("when AUTH : reply 500 Unknown command.\n");
    client().TLS = true;
    EXPECT_EQ(ErrorOf([&] { client().Connect(); }), "TLS: the server refused AUTH TLS (500 Unknown command.)");
    // No USER or PASS: the client takes its leave instead of going on with a login in plain text.
    EXPECT_EQ(server->commands(), (Lines{"AUTH TLS", "QUIT"}));
    EXPECT_FALSE(client().ControlConnected());
}

TEST_F(ScriptedNetworkTest, TlsThroughAProxyIsRefusedBeforeAnythingIsSent)
{
    serve();
    client().TLS = true;
    client().Proxy = "127.0.0.1";
    // The proxy is the scripted server itself, so any connection the client made would show up in
    // its commands.
    client().ProxyPort = server->port();
    EXPECT_EQ(ErrorOf([&] { client().Connect(); }), "TLS: not supported through a proxy (TLS=1 with Proxy)");
    EXPECT_EQ(server->commands(), Lines{});
    EXPECT_EQ(rec.timeline, Lines{});
}

// EPSV that the server does not know: PASV, and no EPSV again in the session.
TEST_F(ScriptedNetworkTest, EpsvRefusedFallsBackToPasvForTheSession)
{
    // Both replies count as not knowing the command. Each round expects EPSV to be tried first
    // again.
    for (const char* refusal : {"500 Unknown command.", "502 Command not implemented."}) {
        SCOPED_TRACE(refusal);
        serve(std::string("when EPSV : reply ") + refusal + "\n");
        WriteFile(server->rootPath("a.bin"), "alpha");
        client().Passive = true;
        client().Connect();
        client().RetrieveFile("a.bin", localPath("a.bin"));
        // The second transfer is the point of the test: it must go straight to PASV, which only a
        // remembered refusal explains.
        client().RetrieveFile("a.bin", localPath("b.bin"));
        client().Disconnect();
        EXPECT_EQ(ReadFile(local("b.bin")), "alpha");
        EXPECT_EQ(server->commands(), (Lines{"USER alice", "PASS secret", "EPSV", "PASV", "RETR a.bin", "PASV",
                                             "RETR a.bin", "QUIT"}));
    }
}

// A 227 that names another host (a server behind NAT): the data connection
// goes to the control connection's peer all the same.
TEST_F(ScriptedNetworkTest, PasvAddressIsIgnoredOnlyThePortCounts)
{
    // EPSV is refused to force PASV, since a 229 reply carries a port and no address that could be
    // ignored.
    serve("pasv-address 10.1.2.3\nwhen EPSV : reply 500 Unknown command.\n");
    WriteFile(server->rootPath("a.bin"), TestData(100'000, 41));
    client().Passive = true;
    client().Connect();
    client().RetrieveFile("a.bin", localPath("a.bin"));
    EXPECT_EQ(ReadFile(local("a.bin")), TestData(100'000, 41));
    // Makes sure that the server did name the other host; otherwise the download would prove
    // nothing.
    EXPECT_TRUE(AnyStartsWith(rec.statuses(), "227 Entering Passive Mode (10,1,2,3,"));
}

// A passive port where nobody listens: the data connection never comes, and
// the transfer command is not sent.
TEST_F(ScriptedNetworkTest, APassiveDataConnectionThatNeverComes)
{
    const int closed = ftptest::ClosedPort();
    serve("when EPSV : reply 229 Entering Extended Passive Mode (|||" + std::to_string(closed) + "|)\n");
    WriteFile(server->rootPath("a.bin"), "alpha");
    client().Passive = true;
    client().Connect();
    EXPECT_EQ(ErrorOf([&] { client().RetrieveFile("a.bin", localPath("a.bin")); }), "Error creating Data Connection");
    // RETR is missing because in passive mode the client first waits for the data connection and
    // sends the transfer command only once it stands.
    EXPECT_EQ(server->commands(), (Lines{"USER alice", "PASS secret", "EPSV"}));
    // As no transfer began, no empty local file may be left behind either.
    EXPECT_FALSE(QFile::exists(local("a.bin")));
}

} // namespace
