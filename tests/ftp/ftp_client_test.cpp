// The FTP client on the wire, against the project's scripted server: the
// login dialogue, every operation with its success and its negative reply,
// replies of several lines, lost connections, listings, resumes, aborts,
// foreign data connections and the status texts of a whole session.

#include "ftp/ftp_client.h"

#include "ftp/session_events.h"
#include "ftp_test_support.h"
#include "platform/file_error.h"
#include "platform/run_state.h"
#include "platform/transfer_log.h"
#include "support/ftp_servers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using ftptest::ReadFile;
using ftptest::Std;
using ftptest::TestData;
using ftptest::WriteFile;
using testsupport::ScriptedFtpServer;
using Lines = std::vector<std::string>;

using ftptest::ErrorOf;

// The base class supplies what the tests share: serve() starts the scripted server, client() is
// the client held by rec, rec.timeline lists status texts and events in the order they came, and
// local() and localPath() name files in the test's own folder. Entries starting with "@" are
// events, the others are status texts.
class FtpClientTest : public ftptest::ScriptedClientTest {};

// --- login -------------------------------------------------------------------

struct LoginCase {
    const char* name;
    // An empty script leaves the server to its normal behaviour; a line in it changes the answer
    // to one command.
    std::string script;
    std::string user, password;
    // proxyType is read only when this is true, which is why the direct cases can leave it as {}.
    bool viaProxy;
    ftp::ProxyKind proxyType;
    Lines commands;
    std::string error; // "" when the login succeeds
    // How often the client must raise its authentication event: once when the user or the password
    // is empty, and the login is still sent with the empty value.
    int authNeeded;
};

TEST_F(FtpClientTest, LoginDialogues)
{
    // In the case "proxy user, then login user" the proxy's own USER and PASS go first, then the
    // user line that names the real host, then the real password. The host's port is 21 here, so
    // it is left out of that line. A 530 at either step ends the login with QUIT, while a 400 at
    // PASS counts as accepted.
    const LoginCase cases[] = {
        {"plain", "", "alice", "secret", false, {}, {"USER alice", "PASS secret"}, "", 0},
        {"proxy, user after login", "", "alice", "secret", true, ftp::ProxyKind::proxyUserAfterLogin,
         {"USER alice@ftp.example.org", "PASS secret"}, "", 0},
        {"proxy user, then login user", "", "alice", "secret", true, ftp::ProxyKind::proxyProxyUserLoginUser,
         {"USER puser", "PASS ppass", "USER alice@ftp.example.org", "PASS secret"}, "", 0},
        {"empty user", "", "", "secret", false, {}, {"USER ", "PASS secret"}, "", 1},
        {"empty password", "", "alice", "", false, {}, {"USER alice", "PASS "}, "", 1},
        {"no password asked", "when USER : reply 230 Welcome, no password needed.", "alice", "secret", false, {},
         {"USER alice"}, "", 0},
        {"530 at PASS", "user alice right", "alice", "wrong", false, {}, {"USER alice", "PASS wrong", "QUIT"},
         "530 Login incorrect.", 0},
        {"530 at USER", "when USER : reply 530 No such user.", "bob", "secret", false, {}, {"USER bob", "QUIT"},
         "530 No such user.", 0},
        {"400 is not an error", "when PASS : reply 400 Odd but not negative.", "alice", "secret", false, {},
         {"USER alice", "PASS secret"}, "", 0},
        {"proxy refuses its password", "when PASS #1 : reply 530 Proxy login failed.", "alice", "secret", true,
         ftp::ProxyKind::proxyProxyUserLoginUser, {"USER puser", "PASS ppass", "QUIT"}, "530 Proxy login failed.", 0},
    };
    // A new client and a new server for each case keep replies, events and the connection state of
    // one login out of the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ftptest::RecordedClient r(app);
        ScriptedFtpServer s(c.script);
        r.target(s.port(), c.user, c.password);
        if (c.viaProxy) {
            r.client->Host = "ftp.example.org"; // never looked up: the proxy is the peer
            r.client->Port = 21;
            r.client->Proxy = "127.0.0.1";
            r.client->ProxyPort = s.port();
            r.client->ProxyUser = "puser";
            r.client->ProxyPassword = "ppass";
            r.client->ProxyType = c.proxyType;
        }
        // ErrorOf gives the text of the exception, or "" when the call returns normally, so one
        // comparison covers both the cases that succeed and those that fail.
        const std::string error = ErrorOf([&] { r.client->Connect(); });
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(s.commands(), c.commands);
        EXPECT_EQ(r.count("@auth-needed"), c.authNeeded);
        EXPECT_EQ(r.client->ControlConnected(), c.error.empty());
        // The login reports "USER <UserID>" and "PASS " only, whatever it sends.
        for (const auto& status : r.statuses()) {
            EXPECT_EQ(status.find("ppass"), std::string::npos) << status;
            // Searching for an empty string succeeds at position 0 of any text, so without this
            // guard the empty password case would always fail.
            if (!c.password.empty()) {
                EXPECT_EQ(status.find(c.password), std::string::npos) << status;
            }
        }
        // One USER text is reported even when two are sent, and also when the proxy refuses its
        // own password and the real user line never goes out.
        EXPECT_EQ(r.count("USER " + c.user), 1);
        if (c.error.empty()) {
            EXPECT_EQ(r.count("@connect"), 1);
            EXPECT_EQ(r.count("@disconnect"), 0);
        } else {
            // Disconnected after the failure: QUIT, the close, "Disconnected".
            EXPECT_EQ(r.count("@connect"), 0);
            EXPECT_EQ(r.count("@disconnect"), 1);
            // The size is asserted first because the index size() - 2 below would wrap round on a
            // shorter timeline.
            ASSERT_GE(r.timeline.size(), 2u);
            EXPECT_EQ(r.timeline.back(), "Disconnected");
            EXPECT_EQ(r.timeline[r.timeline.size() - 2], "@disconnect");
        }
    }
}

// Through a proxy the server's port travels in the user line, unless it is
// the standard one.
TEST_F(FtpClientTest, ProxyLoginNamesTheServerPort)
{
    const struct {
        ftp::ProxyKind kind;
        int port;
        Lines commands;
    } cases[] = {
        {ftp::ProxyKind::proxyUserAfterLogin, 2121, {"USER agent@127.0.0.1:2121", "PASS pw"}},
        {ftp::ProxyKind::proxyUserAfterLogin, 21, {"USER agent@127.0.0.1", "PASS pw"}},
        {ftp::ProxyKind::proxyProxyUserLoginUser, 2121,
         {"USER puser", "PASS ppass", "USER agent@127.0.0.1:2121", "PASS pw"}},
        {ftp::ProxyKind::proxyProxyUserLoginUser, 21, {"USER puser", "PASS ppass", "USER agent@127.0.0.1", "PASS pw"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        ftptest::RecordedClient r(app);
        ScriptedFtpServer proxy; // the stand-in for the proxy: it records what the proxy is asked
        // This port only has to turn up in the user line. The connection itself goes to the
        // proxy's port, so nothing needs to listen here.
        r.target(c.port, "agent", "pw");
        r.client->Proxy = "127.0.0.1";
        r.client->ProxyPort = proxy.port();
        r.client->ProxyUser = "puser";
        r.client->ProxyPassword = "ppass";
        r.client->ProxyType = c.kind;
        r.client->Connect();
        EXPECT_EQ(proxy.commands(), c.commands);
        EXPECT_EQ(r.count("USER agent"), 1); // the status text names the user alone
    }
}

TEST_F(FtpClientTest, ConnectWhileConnectedSendsNothing)
{
    serve();
    client().Connect();
    // A copy, not a reference, so it still holds the old state when the second Connect has had its
    // chance to add entries.
    const auto before = rec.timeline;
    client().Connect();
    EXPECT_EQ(rec.timeline, before);
    EXPECT_EQ(server->commands(), (Lines{"USER alice", "PASS secret"}));
    // Counting connections as well as commands also catches a second connection that logged in on
    // its own and replaced the first.
    EXPECT_EQ(server->connectionsWithCommands(), 1);
}

TEST_F(FtpClientTest, ConnectFailures)
{
    const struct {
        const char* name;
        std::string host;
        int port;
        std::string error;
        // The event expected beside the exception; "" means that the case makes no statement about
        // one.
        std::string event;
    } cases[] = {
        {"refused port", "127.0.0.1", ftptest::ClosedPort(), "Connection Failed", "@error 10061 Unknown Error No. 10061"},
        {"empty host", "", 21, "Null Remote Address", "@invalid-host"},
        {"null address", "0.0.0.0", 21, "Null Remote Address", "@invalid-host"},
        {"port out of range", "127.0.0.1", 70000, "Connection Failed", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ftptest::RecordedClient r(app);
        // target() fills in a complete, usable set of values, then the host is replaced by the one
        // under test. For that reason the host must be set after it.
        r.target(c.port);
        r.client->Host = c.host;
        EXPECT_EQ(ErrorOf([&] { r.client->Connect(); }), c.error);
        EXPECT_FALSE(r.client->ControlConnected());
        if (!c.event.empty()) {
            EXPECT_EQ(r.count(c.event), 1);
        }
        // No connection was ever made, so there must be no disconnect event for handlers to act
        // on.
        EXPECT_EQ(r.count("@disconnect"), 0);
    }
}

TEST_F(FtpClientTest, InvalidHostHandledMeansAnotherLookup)
{
    int offers = 0;
    client().Host = "";
    // The handler answers true for the first and second offer and false for the third. Each true
    // makes Connect look the host up again, so it is asked exactly three times; the false lets the
    // error out. A handler that always answered true would keep Connect from ending here.
    client().OnInvalidHost = [&](bool& handled) { handled = ++offers < 3; };
    EXPECT_EQ(ErrorOf([&] { client().Connect(); }), "Null Remote Address");
    EXPECT_EQ(offers, 3);
}

// A listening socket whose queue is full drops new connection attempts, so
// the TCP set-up never completes and the Timeout bounds it.
TEST_F(FtpClientTest, ConnectionSetUpIsBoundedByTimeout)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the address is 0, so the system picks a free one; getsockname below reads it
    // back for the client to use.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::vector<int> fillers;
    // The sockets are non-blocking because some of these connects can't complete either: the queue
    // is full after the first ones, and a blocking connect would hang the test itself.
    for (int i = 0; i < 4; ++i) {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
        // They must stay open until the client has timed out. Closing them earlier could make room
        // in the queue and let the client connect.
        fillers.push_back(s);
    }
    rec.target(ntohs(address.sin_port));
    client().Timeout = 300;
    EXPECT_EQ(ErrorOf([&] { client().Connect(); }), "Connection Timed Out");
    EXPECT_FALSE(client().ControlConnected());
    for (int s : fillers)
        ::close(s);
    ::close(listener);
}

TEST_F(FtpClientTest, EveryWaitEndsWhenTheApplicationEnds)
{
    // Each case sets the terminating flag at a point where the operation
    // waits: before the call, at a status text, or at the first packet.
    const struct {
        const char* name;
        std::string script;
        // "localhost" needs a lookup, so a flag set before the call stops that wait. The numeric
        // address passes it, and the same early flag then stops the TCP set-up instead.
        std::string host;
        // False for the two cases that test Connect itself; the others need a logged-in client
        // before the flag is set, or they would stop at the login.
        bool connectFirst;
        std::string trigger; // "" before the call, "@packet", or a status text
        std::function<void(ftp::FtpClient&)> operation;
        std::string error;
    } cases[] = {
        {"host lookup", "", "localhost", false, "", [](ftp::FtpClient& c) { c.Connect(); }, "Host Lookup Canceled"},
        {"tcp set-up", "", "127.0.0.1", false, "", [](ftp::FtpClient& c) { c.Connect(); }, "Connection Canceled"},
        {"reply", "when CWD : silent", "127.0.0.1", true, "", [](ftp::FtpClient& c) { c.ChangeRemoteDir("/"); },
         "Reply Canceled"},
        {"accept", "when RETR : preliminary 150 Later. ; no-data", "127.0.0.1", true, "150 Later.",
         [this](ftp::FtpClient& c) { c.RetrieveFile("x", localPath("x")); }, "Accepting Canceled"},
        {"data", "when RETR : data-stall 1000", "127.0.0.1", true, "@packet",
         [this](ftp::FtpClient& c) { c.RetrieveFile("x", localPath("x")); }, "Socket send aborted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own application because the flag stays set in it; with a shared one,
        // the next case would be cancelled from its start. It is declared before the client, so it
        // outlives it.
        platform::Application ending;
        ftptest::RecordedClient r(ending);
        ScriptedFtpServer s(c.script);
        // Larger than the 1000 bytes after which the "data" case stalls, so the transfer is still
        // unfinished when the first packet sets the flag.
        WriteFile(s.rootPath("x"), TestData(100000));
        r.target(s.port());
        r.client->Host = c.host;
        if (c.connectFirst)
            r.client->Connect();
        if (c.trigger.empty()) {
            ending.setTerminating();
        } else if (c.trigger == "@packet") {
            r.client->OnPacketRecvd = [&ending] { ending.setTerminating(); };
        } else {
            // The recording handler is copied and called first, so the timeline stays complete.
            // The new handler holds its own copy, since this local is gone before the operation
            // runs.
            auto record = r.client->OnStatus;
            r.client->OnStatus = [&, record](const std::string& status) {
                record(status);
                if (status == c.trigger)
                    ending.setTerminating();
            };
        }
        EXPECT_EQ(ErrorOf([&] { c.operation(*r.client); }), c.error);
    }
}

// --- operations ----------------------------------------------------------------

struct OperationCase {
    const char* name;
    std::string script;
    // Gets the local folder as an argument because the table's plain lambdas capture nothing.
    std::function<void(ftp::FtpClient&, const std::string& localDir)> operation;
    std::string error;   // the reply line; "" for success
    std::string command; // ReplyError::command()
    int failureType;     // TransType offered to the failure event, -1 for none
};

// Runs each operation against a server that accepts it and against one that refuses it at each
// step, including a refusal after the data has moved. A failure must show in the same way
// everywhere: the exception's text, code and command, the code kept by the client, and one failure
// event with the kind of operation. The command is the step that was refused, so a listing can
// fail as PORT or as LIST.
TEST_F(FtpClientTest, OperationsSucceedOrFailWithTheReplyLine)
{
    using T = ftp::TransType;
    // The recorder writes the transfer type into the timeline as a number, so the table needs the
    // enum's value as an int.
    auto type = [](T t) { return static_cast<int>(t); };
    const OperationCase cases[] = {
        {"CWD", "", [](auto& c, auto&) { c.ChangeRemoteDir("/sub"); }, "", "", -1},
        {"CWD refused", "", [](auto& c, auto&) { c.ChangeRemoteDir("/missing"); },
         "550 /missing: No such file or directory.", "CWD", type(T::ChangeDir)},
        {"DELE", "", [](auto& c, auto&) { c.DeleteRemoteFile("a.txt"); }, "", "", -1},
        {"DELE refused", "", [](auto& c, auto&) { c.DeleteRemoteFile("nothing"); },
         "550 nothing: No such file or directory.", "DELE", type(T::Delete)},
        {"TYPE", "", [](auto& c, auto&) { c.SetTransferType(3); }, "", "", -1},
        {"TYPE refused", "when TYPE : reply 504 Type not supported.", [](auto& c, auto&) { c.SetTransferType(1); },
         "504 Type not supported.", "TYPE", type(T::Type)},
        {"LIST", "", [](auto& c, auto&) { c.ListRemote(""); }, "", "", -1},
        {"PORT refused", "when PORT : reply 501 Illegal PORT command.", [](auto& c, auto&) { c.ListRemote(""); },
         "501 Illegal PORT command.", "PORT", type(T::List)},
        {"PORT 3xx is negative", "when PORT : reply 350 Odd.", [](auto& c, auto&) { c.ListRemote(""); },
         "350 Odd.", "PORT", type(T::List)},
        {"LIST refused", "when LIST : reply 450 No files found.", [](auto& c, auto&) { c.ListRemote("*.zip"); },
         "450 No files found.", "LIST", type(T::List)},
        {"LIST final refused", "when LIST : final 451 Local error in processing.",
         [](auto& c, auto&) { c.ListRemote(""); }, "451 Local error in processing.", "LIST", type(T::List)},
        {"RETR", "", [](auto& c, auto& d) { c.RetrieveFile("a.txt", d + "/a.txt"); }, "", "", -1},
        {"RETR refused", "", [](auto& c, auto& d) { c.RetrieveFile("none.txt", d + "/n.txt"); },
         "550 none.txt: No such file or directory.", "RETR", type(T::Retrieve)},
        {"REST refused", "when REST : reply 501 No restarts.",
         [](auto& c, auto& d) { c.ResumeRetrieve("a.txt", d + "/part.txt"); }, "501 No restarts.", "REST",
         type(T::Retrieve)},
        {"RETR after REST refused", "when RETR after=REST : reply 550 No resume of ASCII.",
         [](auto& c, auto& d) { c.ResumeRetrieve("a.txt", d + "/part.txt"); }, "550 No resume of ASCII.", "RETR",
         type(T::Retrieve)},
        {"RETR broken", "when RETR : data-limit 3",
         [](auto& c, auto& d) { c.RetrieveFile("a.txt", d + "/a.txt"); },
         "426 Connection closed; transfer aborted.", "RETR", type(T::Retrieve)},
        {"STOR", "", [](auto& c, auto& d) { c.StoreFile(d + "/up.bin", "up.bin"); }, "", "", -1},
        {"STOR refused", "when STOR : reply 553 Permission denied.",
         [](auto& c, auto& d) { c.StoreFile(d + "/up.bin", ""); }, "553 Permission denied.", "STOR", type(T::Store)},
        {"APPE refused", "when APPE : reply 550 Append not allowed.",
         [](auto& c, auto& d) { c.ResumeStore(d + "/up.bin", "up.bin", 2); }, "550 Append not allowed.", "APPE",
         type(T::Store)},
        {"QUIT refused", "when QUIT : reply 500 Not now.", [](auto& c, auto&) { c.Disconnect(); }, "500 Not now.",
         "QUIT", type(T::Quit)},
        {"425 while the data connection is awaited",
         "when RETR : preliminary 150 Opening. ; no-data ; final 425 Cannot open data connection.",
         [](auto& c, auto& d) { c.RetrieveFile("a.txt", d + "/a.txt"); }, "425 Cannot open data connection.", "RETR",
         type(T::Retrieve)},
    };
    // These two are local files that the cases share. part.txt holds the first two bytes of the
    // server's "hello", so the resume cases have something to resume from; their refusals come
    // before any data could change it.
    WriteFile(local("up.bin"), "upload");
    WriteFile(local("part.txt"), "he");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ftptest::RecordedClient r(app);
        ScriptedFtpServer s(c.script);
        // The folder has to exist on the server for the accepted CWD; "/missing" is the one that
        // does not.
        QDir().mkpath(s.rootPath("sub"));
        WriteFile(s.rootPath("a.txt"), "hello");
        r.target(s.port());
        r.client->Connect();
        std::string error;
        std::string command;
        int code = 0;
        // Only a reply error is caught, because the table describes replies. Any other exception
        // leaves the test body, and GoogleTest reports it as a failure.
        try {
            c.operation(*r.client, Std(dir.path()));
        } catch (const ftp::ReplyError& e) {
            error = e.what();
            command = ftp::CommandName(e.command());
            code = e.code();
        }
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(command, c.command);
        if (!c.error.empty()) {
            // The code must agree with the text: "550 nothing: ..." gives 550 from its first three
            // characters.
            EXPECT_EQ(code, std::stoi(c.error.substr(0, 3)));
        }
        EXPECT_EQ(r.count("@failure " + std::to_string(c.failureType)), c.failureType < 0 ? 0 : 1);
        if (!c.error.empty()) {
            EXPECT_EQ(r.client->LastReplyCode(), code);
        }
        // After a failed transfer the control connection stays usable.
        if (std::string(c.name) != "QUIT refused") {
            // A following command that succeeds also shows that no reply of the failed operation
            // is left over; a stale one would be taken as the answer to this CWD.
            EXPECT_TRUE(r.client->ControlConnected());
            EXPECT_NO_THROW(r.client->ChangeRemoteDir("/"));
        } else {
            EXPECT_FALSE(r.client->ControlConnected()); // raised after the close
        }
    }
}

TEST_F(FtpClientTest, HandledFailureLetsTheOperationGoOn)
{
    serve("when CWD : reply 550 Nope.");
    client().Connect();
    // Setting handled keeps the negative reply from being thrown, so the call returns as if it had
    // worked. The code below is then the caller's only trace of the refusal.
    client().OnFailure = [](bool& handled, ftp::TransType) { handled = true; };
    EXPECT_NO_THROW(client().ChangeRemoteDir("/x"));
    EXPECT_EQ(client().LastReplyCode(), 550);
}

TEST_F(FtpClientTest, TransferTypesOnTheWire)
{
    serve();
    client().Connect();
    // 1, 2 and 3 are sent as "TYPE A", "TYPE I" and "TYPE L 8". The values 0, 4 and -1 are
    // ignored: they send nothing and raise no error.
    for (int type : {1, 2, 3, 0, 4, -1})
        client().SetTransferType(type);
    EXPECT_EQ(server->commands(), (Lines{"USER alice", "PASS secret", "TYPE A", "TYPE I", "TYPE L 8"}));
}

TEST_F(FtpClientTest, NotConnectedFailsBeforeAnythingHappens)
{
    // The content must survive. A download that opened its target before checking the connection
    // would already have emptied the file.
    WriteFile(local("keep.txt"), "old content");
    // serve() is not called in this test, so the client has no connection and each of these calls
    // must fail on that alone.
    const std::vector<std::function<void(ftp::FtpClient&)>> operations = {
        [](auto& c) { c.ChangeRemoteDir("/"); },
        [](auto& c) { c.DeleteRemoteFile("a"); },
        [](auto& c) { c.SetTransferType(2); },
        [](auto& c) { c.ListRemote("*"); },
        [this](auto& c) { c.RetrieveFile("a", localPath("keep.txt")); },
        [this](auto& c) { c.ResumeRetrieve("a", localPath("keep.txt")); },
        [this](auto& c) { c.StoreFile(localPath("keep.txt"), "a"); },
        [this](auto& c) { c.ResumeStore(localPath("keep.txt"), "a", 3); },
    };
    for (const auto& operation : operations) {
        EXPECT_EQ(ErrorOf([&] { operation(client()); }), "Not Connected");
        EXPECT_FALSE(client().LocalFileTouched());
    }
    EXPECT_EQ(ReadFile(local("keep.txt")), "old content");
    // The name is the local file's with "$TMP$" added; a resumed upload that failed too late could
    // leave such a file behind.
    EXPECT_FALSE(QFile::exists(local("keep.txt$TMP$")));
    // Ending what was never begun is allowed: neither call throws, and the empty timeline below
    // shows that neither reports anything.
    EXPECT_NO_THROW(client().Disconnect());
    EXPECT_NO_THROW(client().AbortTransfer());
    EXPECT_EQ(rec.timeline, Lines{});
}

// --- replies -------------------------------------------------------------------

TEST_F(FtpClientTest, RepliesOfSeveralLines)
{
    // A reply whose code is followed by "-" goes on until a line with the same code and a space.
    // The three commands cover the greeting, a reply to a plain command with free text inside it,
    // and the final reply of a transfer.
    serve("greeting 220-Welcome\n"
          "greeting  to the test server\n"
          "greeting 220 Ready\n"
          "when CWD : reply 250-First line ; reply free text inside ; reply 250 Done\n"
          "when RETR : final 226-Transfer complete. ; final 226 That was all.\n");
    WriteFile(server->rootPath("a.txt"), "abc");
    client().Connect();
    client().ChangeRemoteDir("/");
    client().RetrieveFile("a.txt", localPath("a.txt"));
    client().DeleteRemoteFile("a.txt");
    // Each line of a reply is reported separately and in order. Were a reply ended too early, its
    // remaining lines would be taken as the answer to the next command, and the texts from there
    // on would be out of step. "PORT *" stands for any address and port, as they differ from run
    // to run.
    EXPECT_EQ(rec.statuses(), (Lines{"220-Welcome", " to the test server", "220 Ready", "USER alice",
                                     "331 Password required for alice.", "PASS ", "230 User alice logged in.",
                                     "CWD /", "250-First line", "free text inside", "250 Done", "PORT *",
                                     "200 PORT command successful.", "RETR a.txt",
                                     "150 Opening BINARY mode data connection for a.txt (3 bytes).",
                                     "Received 3 Bytes", "226-Transfer complete.", "226 That was all.",
                                     "DELE a.txt", "250 File removed."}));
    EXPECT_EQ(client().LastReplyCode(), 250);
}

TEST_F(FtpClientTest, LostConnectionWhileAReplyIsAwaited)
{
    serve("when CWD /gone : close\n");
    client().Connect();
    try {
        client().ChangeRemoteDir("/gone");
        FAIL() << "no error";
    } catch (const ftp::ReplyError& e) {
        // The loss is given the form of a reply with code 421, so a caller that handles refused
        // commands needs no second path for a lost connection.
        EXPECT_STREQ(e.what(), "421 Disconnected");
        EXPECT_EQ(e.code(), 421);
        EXPECT_EQ(e.command(), ftp::Command::CWD);
    }
    EXPECT_FALSE(client().ControlConnected());
    EXPECT_EQ(client().LastReplyCode(), 421);
    // The order matters to the handlers: the socket is closed and the disconnect event raised
    // before the error text and the failure event, so a failure handler already finds the client
    // disconnected.
    const Lines tail(rec.timeline.end() - 5, rec.timeline.end());
    EXPECT_EQ(tail, (Lines{"CWD /gone", "Request Close Socket", "@disconnect", "421 Disconnected", "@failure 1"}));
    EXPECT_EQ(ErrorOf([&] { client().ChangeRemoteDir("/"); }), "Not Connected");
    // Connect logs in again.
    client().Connect();
    EXPECT_TRUE(client().ControlConnected());
    // Only connections that received a command are counted: the one that was lost and the one made
    // by the second Connect.
    EXPECT_EQ(server->connectionsWithCommands(), 2);
}

TEST_F(FtpClientTest, ServerHangsUpWhileIdle)
{
    // The server sends all three at the TYPE command, but the call returns with the 200. The 421
    // and the close belong to no command and are noticed later.
    serve("when TYPE : reply 200 Type set. ; reply 421 Idle timeout, closing. ; close\n");
    client().Connect();
    client().SetTransferType(2);
    // Nothing waits on the connection at this point, so the events have to be run here for the
    // client to see the close.
    ASSERT_TRUE(ftptest::PumpUntil(app, [&] { return rec.count("@disconnect") == 1; }));
    EXPECT_FALSE(client().ControlConnected());
    const Lines tail(rec.timeline.end() - 5, rec.timeline.end());
    // There is no failure event at the end: the 421 was reported as a text but did not answer a
    // command.
    EXPECT_EQ(tail, (Lines{"TYPE I", "200 Type set.", "421 Idle timeout, closing.", "Request Close Socket",
                           "@disconnect"}));
    EXPECT_EQ(ErrorOf([&] { client().ChangeRemoteDir("/"); }), "Not Connected");
}

// The close may be noticed while the data still flows: the final reply that
// came before it still decides, and is reported once.
TEST_F(FtpClientTest, ServerClosingRightAfterItsFinalReply)
{
    serve("when RETR a.bin : final 226 Done. ; close\n");
    const std::string data = TestData(300000, 7);
    WriteFile(server->rootPath("a.bin"), data);
    client().Connect();
    client().RetrieveFile("a.bin", localPath("a.bin"));
    EXPECT_EQ(ReadFile(local("a.bin")), data);
    // The call may return before the close has been seen, so the test waits for the event before
    // counting; otherwise the counts would depend on timing.
    ASSERT_TRUE(ftptest::PumpUntil(app, [&] { return rec.count("@disconnect") == 1; }));
    EXPECT_EQ(rec.count("226 Done."), 1);
    EXPECT_EQ(rec.count("Request Close Socket"), 1);
    EXPECT_EQ(ErrorOf([&] { client().ChangeRemoteDir("/"); }), "Not Connected");
}

TEST_F(FtpClientTest, BadRepliesEndTheOperationCleanly)
{
    // The longest line taken: 64 KiB without its CR LF.
    const std::string longest = "250 " + std::string(64 * 1024 - 4, 'x');
    // 70000 is above the limit of 65536, and it is used below both as a whole line and as an inner
    // line of a longer reply.
    const std::string overlong(70000, 'y');
    // "flood" sends 70000 bytes without a line end, so the limit must act on what has arrived and
    // not wait for a CR LF. The doubled backslashes leave \r\n as text for the script to turn into
    // bytes; that puts a valid 250 line directly after the overlong one.
    serve("when CWD /junk : reply garbage without a code\n"
          "when CWD /longest : reply " + longest + "\n"
          "when CWD /flood : flood 70000\n"
          "when CWD /ended : raw " + overlong + "\\r\\n250 After it.\\r\\n\n"
          "when CWD /inner : reply 250-Start ; reply " + overlong + " ; reply 250 End.\n");
    client().Connect();
    client().ChangeRemoteDir("/junk"); // no code, so not a negative reply
    EXPECT_EQ(client().LastReplyCode(), 0);
    client().ChangeRemoteDir("/longest");
    EXPECT_EQ(client().LastReplyCode(), 250);
    EXPECT_EQ(rec.count(longest), 1);
    // A line over 64 KiB, ended or not, first or inner line of a reply, ends
    // the connection; nothing of it or after it is reported.
    for (const char* dir : {"/flood", "/ended", "/inner"}) {
        SCOPED_TRACE(dir);
        // Each directory ends the connection, so the next one needs a new login. In the first pass
        // the client is still connected and the call does nothing. The timeline is cleared
        // afterwards to leave the login out of the checks.
        client().Connect();
        rec.timeline.clear();
        EXPECT_EQ(ErrorOf([&] { client().ChangeRemoteDir(dir); }), "Reply line too long");
        EXPECT_FALSE(client().ControlConnected());
        EXPECT_EQ(rec.count("@disconnect"), 1);
        for (const auto& entry : rec.timeline) {
            EXPECT_LE(entry.size(), 64u * 1024) << entry.substr(0, 40);
            EXPECT_NE(entry, "250 After it.");
            EXPECT_NE(entry, "250 End.");
        }
    }
}

TEST_F(FtpClientTest, LineBreaksInArgumentsAreRefused)
{
    serve();
    client().Connect();
    // Sent as it is, this argument would be two commands to the server. It is refused as a whole,
    // and the command list below shows that not even its first part went out.
    EXPECT_EQ(ErrorOf([&] { client().DeleteRemoteFile("a\r\nDELE b"); }), "Invalid character in FTP command");
    // The length is given because a string made from the bare literal would end at the NUL and
    // hold only "a", which is a valid name.
    EXPECT_EQ(ErrorOf([&] { client().ChangeRemoteDir(std::string("a\0b", 3)); }),
              "Invalid character in FTP command");
    EXPECT_EQ(server->commands(), (Lines{"USER alice", "PASS secret"}));
    EXPECT_NO_THROW(client().ChangeRemoteDir("/"));
}

// A 0xFF byte in an argument is the Telnet IAC byte on the control
// connection: it goes out doubled, and is reported as given.
TEST_F(FtpClientTest, IacBytesInArgumentsAreDoubled)
{
    serve();
    client().Connect();
    // The scripted server takes the line as bytes, without Telnet: it
    // finds no such file.
    EXPECT_NE(ErrorOf([&] { client().DeleteRemoteFile("a\xff" "b\xff\xff.txt"); }), "");
    // The argument holds three 0xFF bytes, so six must arrive. The literal is split before each
    // "b" because b is a hex digit and \xffb would be read as one escape.
    EXPECT_EQ(server->commands().back(), "DELE a\xff\xff" "b\xff\xff\xff\xff.txt");
    EXPECT_EQ(rec.count("DELE a\xff" "b\xff\xff.txt"), 1);
}

// --- listings --------------------------------------------------------------------

TEST_F(FtpClientTest, ListingsInEachStyle)
{
    const struct {
        const char* style;
        // The order is that of the files as written below, not that of the listing; the comparison
        // puts README's size first to match the names. The "volume" style expects "0" for each
        // file.
        Lines sizes; // of a.txt, b.TXT, c.bin, README
    } cases[] = {
        {"unix", {"5", "10", "3", "1"}},
        {"total", {"5", "10", "3", "1"}},
        {"dos", {"5", "10", "3", "1"}},
        {"netware", {"5", "10", "3", "1"}},
        {"volume", {"0", "0", "0", "0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.style);
        ftptest::RecordedClient r(app);
        ScriptedFtpServer s(std::string("list-style ") + c.style);
        WriteFile(s.rootPath("a.txt"), "hello");
        WriteFile(s.rootPath("b.TXT"), "0123456789");
        WriteFile(s.rootPath("c.bin"), "xyz");
        WriteFile(s.rootPath("README"), "r");
        // A folder whose name fits "*.txt": it must be missing both from the full list and from
        // the masked one, so a match by name alone is not enough.
        QDir().mkpath(s.rootPath("folder.txt"));
        r.target(s.port());
        r.client->Connect();
        r.client->ListRemote("");
        EXPECT_EQ(r.client->ListedFileNames(), (Lines{"README", "a.txt", "b.TXT", "c.bin"}));
        EXPECT_EQ(r.client->ListedFileSizes(), (Lines{c.sizes[3], c.sizes[0], c.sizes[1], c.sizes[2]}));
        // Masks with wildcards ask for the whole listing and select here,
        // case-blind.
        r.client->ListRemote("  *.txt  ");
        EXPECT_EQ(r.client->ListedFileNames(), (Lines{"a.txt", "b.TXT"}));
        // Masks are parted by ";" and the spaces around them are dropped. The result keeps the
        // listing's order, README before c.bin, and not the order of the masks.
        r.client->ListRemote("*.bin; readme*");
        EXPECT_EQ(r.client->ListedFileNames(), (Lines{"README", "c.bin"}));
        // The server lists the dotless file, the mask rules leave it out.
        r.client->ListRemote("README");
        EXPECT_EQ(r.client->ListedFileNames(), Lines{});
        // Three plain LIST commands, then one with an argument: only a mask without a wildcard is
        // passed to the server.
        const Lines expected{"USER alice", "PASS secret", "PORT *", "LIST", "PORT *", "LIST",
                             "PORT *",     "LIST",        "PORT *", "LIST README"};
        EXPECT_EQ(ftptest::NormalisePorts(s.commands()), expected);
        // Transactions around every listing.
        EXPECT_EQ(r.count("@start"), 4);
        EXPECT_EQ(r.count("@stop"), 4);
    }
}

TEST_F(FtpClientTest, ListingStyleIsRecognisedOncePerConnection)
{
    // The first listing has the date first and the later ones are in the Unix form. The numbers
    // count over both connections, so the listing after the second login still gets the Unix line.
    serve("when LIST #1 : data-line 01-15-24  10:30AM  77 x.csv\n"
          "when LIST #2+ : data-line -rw-r--r-- 1 o g 7 Jan 01 12:00 b.txt\n");
    client().Connect();
    client().ListRemote("");
    EXPECT_EQ(client().ListedFileNames(), Lines{"x.csv"});
    client().ListRemote("");
    EXPECT_EQ(client().ListedFileNames(), Lines{}); // still read as date-first
    client().Disconnect();
    client().Connect();
    client().ListRemote("");
    // The same line that gave nothing before now gives a name, so the recognised style must have
    // been forgotten with the old connection.
    EXPECT_EQ(client().ListedFileNames(), Lines{"b.txt"});
}

TEST_F(FtpClientTest, HostileListingLines)
{
    const std::string longLine(70000, 'x');
    serve("when LIST #1 : data-line total 3 ; data-line -rw-r--r-- 1 o g 3 Jan 01 12:00 ../../escape.txt ; "
          "data-line -rw-r--r-- 1 o g 4 Jan 01 12:00 a\\\\b.txt ; data-line ?????? ; data-line - ; "
          "data-line -rw-r--r-- 1 o g 5 Jan 01 12:00 /abs/path.txt\n"
          "when LIST #2 : data-line " + longLine + "\n");
    client().Connect();
    client().ListRemote("");
    // The names are handed on exactly as the server sent them, with their path parts. Code that
    // builds a local path from one has to deal with that itself.
    EXPECT_EQ(client().ListedFileNames(), (Lines{"../../escape.txt", "a\\b.txt", "/abs/path.txt"}));
    EXPECT_EQ(client().ListedFileSizes(), (Lines{"3", "4", "5"}));
    // Unlike an overlong reply line, this fails only the listing: the control connection remains
    // and the next command gets its own reply.
    EXPECT_EQ(ErrorOf([&] { client().ListRemote("*"); }), "Listing line too long");
    EXPECT_TRUE(client().ControlConnected());
    EXPECT_NO_THROW(client().ChangeRemoteDir("/"));
}

// --- downloads ----------------------------------------------------------------

TEST_F(FtpClientTest, RetrieveReplacesTheLocalFile)
{
    serve();
    const std::string data = TestData(300000);
    WriteFile(server->rootPath("big.bin"), data);
    client().Connect();
    // If the old file were only written over and not emptied, 200000 of its bytes would remain
    // after the download and the comparison would fail.
    WriteFile(local("big.bin"), std::string(500000, 'o')); // longer than the download
    int packets = 0;
    std::int64_t lastCount = 0;
    bool chunksInOrder = true;
    client().OnPacketRecvd = [&] {
        ++packets;
        const auto count = client().ReceivedCount();
        // ReceivedCount has already been raised when the event comes. Each step must be above 0
        // and at most 16383, so an event without data fails as well as a chunk that is too large.
        chunksInOrder = chunksInOrder && count > lastCount && count - lastCount <= 16383;
        lastCount = count;
    };
    client().RetrieveFile("big.bin", localPath("big.bin"));
    EXPECT_EQ(ReadFile(local("big.bin")), data);
    EXPECT_TRUE(client().LocalFileTouched());
    EXPECT_EQ(client().ReceivedCount(), 300000);
    EXPECT_TRUE(chunksInOrder);
    // A lower bound only, 300000 / 16383 = 18: the network may deliver smaller pieces, which means
    // more events.
    EXPECT_GE(packets, 300000 / 16383);
    EXPECT_EQ(rec.count("Received 300000 Bytes"), 1);

    // A local file that cannot be created fails before anything is sent.
    const auto sent = server->commands().size();
    EXPECT_EQ(ErrorOf([&] { client().RetrieveFile("x", Std(dir.filePath("no/such/folder/x"))); }),
              platform::FileErrorText(ENOENT));
    // The earlier download had set this to true, so false shows that each call starts it afresh. A
    // caller can use it to tell whether the local file may have changed.
    EXPECT_FALSE(client().LocalFileTouched());
    EXPECT_EQ(server->commands().size(), sent);
}

TEST_F(FtpClientTest, BrokenDownloadKeepsItsBytesAndResumes)
{
    // Only the first RETR is cut off, after 40000 bytes; the resumed one runs to its end.
    serve("when RETR big.bin #1 : data-limit 40000\n");
    const std::string data = TestData(100000, 3);
    WriteFile(server->rootPath("big.bin"), data);
    client().Connect();
    EXPECT_EQ(ErrorOf([&] { client().RetrieveFile("big.bin", localPath("big.bin")); }),
              "426 Connection closed; transfer aborted.");
    // The bytes that did arrive must have been written to the file by the time the error is
    // thrown, as the resume takes its start from the file's length.
    EXPECT_EQ(ReadFile(local("big.bin")), data.substr(0, 40000));
    rec.timeline.clear();
    client().ResumeRetrieve("big.bin", localPath("big.bin"));
    EXPECT_EQ(ReadFile(local("big.bin")), data);
    // The count covers this transfer alone: 100000 - 40000 = 60000. Whoever shows overall progress
    // has to add the part that was already there.
    EXPECT_EQ(client().ReceivedCount(), 60000);
    const auto commands = ftptest::NormalisePorts(server->commands());
    // The order is fixed: REST must come directly before RETR, since it applies to the command
    // that follows it, so PORT has to go first.
    EXPECT_EQ(Lines(commands.end() - 3, commands.end()), (Lines{"PORT *", "REST 40000", "RETR big.bin"}));
    // One status text stands for REST and RETR.
    EXPECT_EQ(rec.count("REST RETR big.bin"), 1);
    EXPECT_EQ(rec.count("REST 40000"), 0);
    EXPECT_EQ(rec.count("RETR big.bin"), 0);
}

TEST_F(FtpClientTest, ResumeRetrieveNeedsTheLocalFile)
{
    serve();
    WriteFile(server->rootPath("a.txt"), "hello");
    client().Connect();
    // With no local file there is no position to resume from. The call fails before any command is
    // sent and does not create the file.
    EXPECT_EQ(ErrorOf([&] { client().ResumeRetrieve("a.txt", localPath("missing.txt")); }),
              platform::FileErrorText(ENOENT));
    EXPECT_FALSE(QFile::exists(local("missing.txt")));
    EXPECT_FALSE(client().LocalFileTouched());
    EXPECT_EQ(server->commands(), (Lines{"USER alice", "PASS secret"}));
    // A remote file that is gone: the RETR reply, no wait for data.
    WriteFile(local("part.txt"), "he");
    EXPECT_EQ(ErrorOf([&] { client().ResumeRetrieve("gone.txt", localPath("part.txt")); }),
              "550 gone.txt: No such file or directory.");
    // The local file is opened before the refusal arrives, so this checks that opening it for a
    // resume keeps its content.
    EXPECT_EQ(ReadFile(local("part.txt")), "he");
}

// Real servers connect right after PORT and answer the transfer command
// with 125; the early connection must be kept.
TEST_F(FtpClientTest, EarlyDataConnectionAndPreliminary125)
{
    serve("connect-on-port\n");
    const std::string data = TestData(70000, 5);
    WriteFile(server->rootPath("a.bin"), data);
    WriteFile(local("up.bin"), data);
    client().Connect();
    client().RetrieveFile("a.bin", localPath("a.bin"));
    EXPECT_EQ(ReadFile(local("a.bin")), data);
    // An empty remote name means the name of the local file without its folder; the upload
    // therefore arrives as up.bin.
    client().StoreFile(localPath("up.bin"), "");
    EXPECT_EQ(ReadFile(server->rootPath("up.bin")), data);
    client().ListRemote("*.bin");
    EXPECT_EQ(client().ListedFileNames(), (Lines{"a.bin", "up.bin"}));
    // One for each kind of transfer above: download, upload and listing. Each had its data
    // connection before the command was answered.
    EXPECT_EQ(rec.count("125 Data connection already open; transfer starting."), 3);
}

// --- uploads --------------------------------------------------------------------

TEST_F(FtpClientTest, StoreSendsTheWholeFile)
{
    serve();
    const std::string data = TestData(250000, 9);
    WriteFile(local("up.bin"), data);
    QFile::setPermissions(local("up.bin"), QFileDevice::ReadOwner); // read-only files can be sent
    client().Connect();
    int packets = 0;
    client().OnPacketSent = [&] { ++packets; };
    client().StoreFile(localPath("up.bin"), "");
    EXPECT_EQ(ReadFile(server->rootPath("up.bin")), data);
    EXPECT_EQ(client().SentCount(), 250000);
    // Rounds up: 250000 / 16383 is 15.3, so 16 chunks, fifteen full ones and a rest. Unlike in a
    // download the number is exact, because the client cuts the chunks itself.
    EXPECT_EQ(packets, (250000 + 16382) / 16383);
    EXPECT_TRUE(client().RemoteTransferStarted());
    EXPECT_EQ(rec.count("STOR up.bin"), 1);
    EXPECT_EQ(rec.count("Received 250000 Bytes"), 0);

    EXPECT_EQ(ErrorOf([&] { client().StoreFile(localPath("none.bin"), "x"); }), platform::FileErrorText(ENOENT));
    // The upload before had set this to true. It must be false again here, because nothing was
    // begun on the server and a caller has no partial remote file to think of.
    EXPECT_FALSE(client().RemoteTransferStarted());
}

TEST_F(FtpClientTest, ResumeStoreAppendsTheTail)
{
    serve("when APPE fail.bin : reply 550 Append refused.\n");
    const std::string data = TestData(100000, 4);
    WriteFile(local("up.bin"), data);
    // The server already has the first 40000 bytes, as after a broken upload. The third argument
    // of ResumeStore has to match that length, or the joined file would have a gap or a repeat.
    WriteFile(server->rootPath("up.bin"), data.substr(0, 40000));
    client().Connect();
    client().ResumeStore(localPath("up.bin"), "", 40000);
    EXPECT_EQ(ReadFile(server->rootPath("up.bin")), data);
    // Only the tail is counted, 100000 - 40000, as with a resumed download.
    EXPECT_EQ(client().SentCount(), 60000);
    EXPECT_TRUE(client().RemoteTransferStarted());
    EXPECT_FALSE(QFile::exists(local("up.bin$TMP$")));
    EXPECT_EQ(rec.count("APPE up.bin"), 1);

    // A refused APPE must clean up as a finished one does: no temporary file stays, and the remote
    // transfer does not count as started.
    EXPECT_EQ(ErrorOf([&] { client().ResumeStore(localPath("up.bin"), "fail.bin", 10); }), "550 Append refused.");
    EXPECT_FALSE(QFile::exists(local("up.bin$TMP$")));
    EXPECT_FALSE(client().RemoteTransferStarted());

    // A start at or beyond the end appends nothing; a read-only local file
    // resumes as it stores.
    QFile::setPermissions(local("up.bin"), QFileDevice::ReadOwner);
    client().ResumeStore(localPath("up.bin"), "up.bin", 100000);
    EXPECT_EQ(ReadFile(server->rootPath("up.bin")), data);
    // The command succeeds although nothing was sent: the start equals the file's length, so the
    // tail is empty and the remote file stays as it is.
    EXPECT_EQ(client().SentCount(), 0);
    EXPECT_FALSE(QFile::exists(local("up.bin$TMP$")));
}

TEST_F(FtpClientTest, BrokenUploadFailsAndTheConnectionGoesOn)
{
    serve("when STOR big.bin #1 : data-limit 40000\n");
    // Far more than the 40000 bytes the server takes, so the client is still sending when the data
    // connection ends.
    const std::string data = TestData(3000000, 6);
    WriteFile(local("big.bin"), data);
    client().Connect();
    const std::string error = ErrorOf([&] { client().StoreFile(localPath("big.bin"), ""); });
    // Which text comes depends on what the client notices first, the failed send or the server's
    // 426. Both are right, so the test accepts either.
    EXPECT_TRUE(error == "Transfer failed..." || error == "426 Connection closed; transfer aborted.") << error;
    // The remote file now exists with a part of the data. The flag tells this case from a refused
    // upload, which leaves nothing to resume.
    EXPECT_TRUE(client().RemoteTransferStarted());
    EXPECT_EQ(ReadFile(server->rootPath("big.bin")), data.substr(0, 40000));
    // The next command first reads the reply that the broken transfer owed.
    client().ListRemote("big.bin");
    // The size comes from the server's listing, and the resume below starts at that same number;
    // together they are the steps of a real recovery.
    EXPECT_EQ(client().ListedFileSizes(), Lines{"40000"});
    client().ResumeStore(localPath("big.bin"), "", 40000);
    EXPECT_EQ(ReadFile(server->rootPath("big.bin")), data);
}

// --- aborts -----------------------------------------------------------------------

TEST_F(FtpClientTest, AbortTransfer)
{
    // Aborts each kind of transfer while it is stalled, either from inside a packet handler or
    // from the event loop. Each must end with its own error, leave no temporary file and keep the
    // control connection. The server still owes a reply for the aborted command, and the client
    // must read it before it sends the next one.
    enum class Op { Retrieve, Store, ResumeStore, List };
    const struct {
        const char* name;
        std::string script;
        Op op;
        std::size_t size;  // big enough that the socket buffers fill before the end
        bool fromHandler;  // aborted inside the packet handler, else from the event loop
        std::string error; // "" for either of the listing's two messages
        // How many stop events the operation must raise. The listing gives two; the file transfers
        // give one.
        int stops;
    } cases[] = {
        {"download", "when RETR : data-stall 100000", Op::Retrieve, 4'000'000, false, "Socket send aborted", 1},
        {"StoreFile", "when STOR : data-stall 50000", Op::Store, 32'000'000, false, "Transfer failed...", 1},
        {"ResumeStore", "when APPE : data-stall 50000", Op::ResumeStore, 1'000'000, true, "Socket send aborted", 1},
        {"listing", "when LIST : data-stall 10", Op::List, 0, false, "", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ftptest::RecordedClient r(app);
        ScriptedFtpServer s(c.script);
        const std::string data = TestData(c.size, 2);
        WriteFile(s.rootPath("big.bin"), data);
        WriteFile(local("big.bin"), data);
        r.target(s.port());
        r.client->Connect();
        // From the event loop, the abort comes as a click on Cancel does:
        // while the operation waits.
        bool aborted = false;
        // Packet events come once per chunk and more may follow before the transfer ends, so the
        // flag lets only the first one abort.
        auto abort = [&] {
            if (aborted)
                return;
            aborted = true;
            if (c.fromHandler)
                r.client->AbortTransfer();
            else
                QTimer::singleShot(0, [&r] { r.client->AbortTransfer(); });
        };
        r.client->OnPacketRecvd = abort;
        r.client->OnPacketSent = abort;
        if (c.op == Op::List) // no packet events: the abort comes a little later
            QTimer::singleShot(300, [&r] { r.client->AbortTransfer(); });
        // The returns hand back nothing; they only leave the switch.
        const std::string error = ErrorOf([&] {
            switch (c.op) {
            case Op::Retrieve:
                // Written under another name, because big.bin in the same folder is the source of
                // the uploads.
                return r.client->RetrieveFile("big.bin", localPath("down.bin"));
            case Op::Store:
                return r.client->StoreFile(localPath("big.bin"), "");
            case Op::ResumeStore:
                return r.client->ResumeStore(localPath("big.bin"), "big.bin", 1000);
            case Op::List:
                return r.client->ListRemote("");
            }
        });
        if (c.error.empty()) { // the abort may find the listing still waiting for the server's connection
            EXPECT_TRUE(error == "Socket send aborted" || error == "Accepting Canceled") << error;
        } else {
            EXPECT_EQ(error, c.error);
        }
        EXPECT_EQ(r.count("@stop"), c.stops);
        EXPECT_FALSE(QFile::exists(local("big.bin$TMP$")));
        // The control connection goes on; the aborted command's reply is
        // read before the next command is sent. (A server still busy with
        // its connect when the reset comes answers 425 rather than 426.)
        r.timeline.clear();
        EXPECT_NO_THROW(r.client->ChangeRemoteDir("/"));
        // At least three entries: the reply still owed, then "CWD /", then the answer to it.
        ASSERT_GE(r.timeline.size(), 3u);
        EXPECT_TRUE(r.timeline[0] == "426 Connection closed; transfer aborted." ||
                    r.timeline[0] == "425 Can't open data connection.")
            << r.timeline[0];
        EXPECT_EQ(r.timeline[1], "CWD /");
    }
}

// A transfer whose data moved and whose final reply is negative ends its
// transaction once.
TEST_F(FtpClientTest, NegativeFinalReplyEndsTheTransactionOnce)
{
    const struct {
        const char* name;
        std::function<void(ftp::FtpClient&)> operation;
    } cases[] = {
        {"listing", [](ftp::FtpClient& c) { c.ListRemote(""); }},
        {"download", [this](ftp::FtpClient& c) { c.RetrieveFile("a.txt", localPath("a.txt")); }},
        {"upload", [this](ftp::FtpClient& c) { c.StoreFile(localPath("up.txt"), ""); }},
    };
    // All three answer 451 only at the end, after the data has gone through, so the transaction
    // has both started and stopped by then.
    serve("when LIST : final 451 Local error in processing.\n"
          "when RETR : final 451 Local error in processing.\n"
          "when STOR : final 451 Local error in processing.\n");
    WriteFile(server->rootPath("a.txt"), "hello");
    WriteFile(local("up.txt"), "upload");
    client().Connect();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one connection, so a reply left over from one would also disturb the
        // next. Clearing the timeline makes the counts apply to this case alone.
        rec.timeline.clear();
        EXPECT_EQ(ErrorOf([&] { c.operation(client()); }), "451 Local error in processing.");
        EXPECT_EQ(rec.count("@start"), 1);
        EXPECT_EQ(rec.count("@stop"), 1);
    }
}

TEST_F(FtpClientTest, AbortWithNothingRunningDoesNothing)
{
    serve();
    client().Connect();
    const auto before = rec.timeline;
    client().AbortTransfer();
    // Not even a status text may come from it, so a Cancel between two operations leaves no trace
    // in the log.
    EXPECT_EQ(rec.timeline, before);
    EXPECT_NO_THROW(client().ChangeRemoteDir("/"));
}

TEST_F(FtpClientTest, AbortWhileTheDataConnectionIsAwaited)
{
    // The server never answers RETR and opens no data connection, so the client would wait here
    // until its time ran out; the timer ends that wait after 50 ms.
    serve("when RETR : silent\n");
    WriteFile(server->rootPath("a.txt"), "hello");
    client().Connect();
    QTimer::singleShot(50, [this] { client().AbortTransfer(); });
    EXPECT_EQ(ErrorOf([&] { client().RetrieveFile("a.txt", localPath("a.txt")); }), "Accepting Canceled");
    // The stop event comes although no start event did. A handler must not take a stop to mean
    // that a transfer had begun.
    EXPECT_EQ(rec.count("@stop"), 1);
    EXPECT_EQ(rec.count("@start"), 0);
}

// --- data connections from elsewhere -----------------------------------------------

TEST_F(FtpClientTest, DataConnectionFromAForeignAddressIsRefused)
{
    serve("when RETR secret.bin : data-source 127.0.0.2 ; data-stall 10\n");
    WriteFile(server->rootPath("secret.bin"), TestData(100000));
    client().Connect();
    EXPECT_EQ(ErrorOf([&] { client().RetrieveFile("secret.bin", localPath("secret.bin")); }),
              "426 Connection closed; transfer aborted.");
    // The local file exists but is empty: it is created before the connection is judged, and not
    // one byte from the other address gets into it.
    EXPECT_EQ(ReadFile(local("secret.bin")), "");
    // A refused connection does not begin a transaction, so a handler sees no start.
    EXPECT_EQ(rec.count("@start"), 0);
}

// A stranger that reaches the listening socket first is closed at once and
// the server's own connection is still taken.
TEST_F(FtpClientTest, AForeignConnectionIsClosedAndTheWaitGoesOn)
{
    serve();
    const std::string data = TestData(50000, 8);
    WriteFile(server->rootPath("a.bin"), data);
    client().Connect();
    // -1 until the first PORT text has been seen; the handler tests it so that just one stranger
    // is made, and the assertion after the download shows that it was made at all.
    int stranger = -1;
    auto record = client().OnStatus;
    client().OnStatus = [&](const std::string& status) {
        record(status);
        unsigned h1, h2, h3, h4, p1, p2;
        // The status text carries the address as six numbers, the last two being the port. Any
        // other text fills fewer than six and is only recorded.
        if (stranger >= 0 || std::sscanf(status.c_str(), "PORT %u,%u,%u,%u,%u,%u", &h1, &h2, &h3, &h4, &p1, &p2) != 6)
            return;
        // The listening socket already listens when PORT is reported.
        stranger = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(0x7f000002); // 127.0.0.2
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port is sent as two bytes, the high one first: 195,80 means 195 * 256 + 80 = 50000.
        to.sin_port = htons(static_cast<std::uint16_t>(p1 * 256 + p2));
        ASSERT_EQ(::bind(stranger, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
        // Done inside the status handler, so the connection is in the queue before the server is
        // even told the port; that makes the stranger first on each run.
        ASSERT_EQ(::connect(stranger, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        ::shutdown(stranger, SHUT_WR); // taken by mistake, it would be an empty download
    };
    client().RetrieveFile("a.bin", localPath("a.bin"));
    client().OnStatus = record; // the hook's captures end with this test
    ASSERT_GE(stranger, 0);
    EXPECT_EQ(ReadFile(local("a.bin")), data);
    // A single start shows that the stranger was dropped without one and that only the server's
    // connection began a transaction.
    EXPECT_EQ(rec.count("@start"), 1);
    // The stranger's connection was closed without a byte.
    pollfd wait{stranger, POLLIN, 0};
    // Waits up to five seconds for the client's close to become readable, so the test fails
    // instead of hanging if the stranger was left open.
    ASSERT_EQ(::poll(&wait, 1, 5000), 1);
    char byte;
    // 0 is an orderly close and -1 a reset; either will do, while 1 would mean that the client had
    // sent data to the stranger.
    EXPECT_LE(::recv(stranger, &byte, 1, 0), 0);
    ::close(stranger);
}

// --- a whole session -------------------------------------------------------------

TEST_F(FtpClientTest, StatusTextsAndEventsOfAWholeSession)
{
    // Runs every kind of operation once on one connection and compares the complete timeline, so
    // any change in the wording, number or order of texts and events shows here.
    serve("greeting 220 Quillbeck's Fennic ready\n");
    WriteFile(server->rootPath("a.txt"), "hello");
    WriteFile(local("up.txt"), "upload!");
    // "he" is the first part of the server's "hello". The resume must therefore start at 2 and
    // fetch the 3 missing bytes.
    WriteFile(local("part.txt"), "he");
    {
        ftptest::RecordedClient r(app);
        // An unusual password, so that finding it anywhere in the timeline can only mean that it
        // was reported.
        r.target(server->port(), "alice", "pa55-w0rd");
        r.client->Connect();
        r.client->ChangeRemoteDir("/");
        r.client->SetTransferType(2);
        r.client->ListRemote("*.txt");
        r.client->RetrieveFile("a.txt", localPath("a.txt"));
        r.client->ResumeRetrieve("a.txt", localPath("part.txt"));
        r.client->StoreFile(localPath("up.txt"), "");
        r.client->ResumeStore(localPath("up.txt"), "up.txt", 3);
        r.client->DeleteRemoteFile("up.txt");
        r.client->Disconnect();
        r.client.reset(); // the release
        // Two things differ from a plain list of commands. A resumed download has one text for
        // REST and RETR, and uploads have no "Received" line. The last pair comes from the
        // release, which reports the close again although Disconnect has already done so; a
        // handler for it must bear being called twice.
        const Lines expected{
            "220 Quillbeck's Fennic ready", "USER alice", "331 Password required for alice.", "PASS ",
            "230 User alice logged in.", "@connect",
            "CWD /", "250 \"/\" is the current directory.",
            "TYPE I", "200 Type set to I.",
            "PORT *", "200 PORT command successful.", "LIST",
            "150 Opening ASCII mode data connection for file list.", "@start", "@stop", "Received 65 Bytes",
            "226 Transfer complete.",
            "PORT *", "200 PORT command successful.", "RETR a.txt",
            "150 Opening BINARY mode data connection for a.txt (5 bytes).", "@start", "@stop",
            "Received 5 Bytes", "226 Transfer complete.",
            "PORT *", "200 PORT command successful.", "REST RETR a.txt", "350 Restarting at 2. Send STORE or RETRIEVE.",
            "150 Opening BINARY mode data connection for a.txt (5 bytes).", "@start", "@stop",
            "Received 3 Bytes", "226 Transfer complete.",
            "PORT *", "200 PORT command successful.", "STOR up.txt",
            "150 Opening BINARY mode data connection for up.txt.", "@start", "@stop", "226 Transfer complete.",
            "PORT *", "200 PORT command successful.", "APPE up.txt",
            "150 Opening BINARY mode data connection for up.txt.", "@start", "@stop", "226 Transfer complete.",
            "DELE up.txt", "250 File removed.",
            "QUIT", "221 Goodbye.", "Request Close Socket", "@disconnect",
            "Request Close Socket", "@disconnect"};
        EXPECT_EQ(r.timeline, expected);
        for (const auto& entry : r.timeline)
            EXPECT_EQ(entry.find("pa55-w0rd"), std::string::npos) << entry;
    }
    EXPECT_EQ(ReadFile(local("part.txt")), "hello");
    EXPECT_EQ(ReadFile(local("a.txt")), "hello");
}

TEST_F(FtpClientTest, ReleaseOfAConnectedClient)
{
    serve();
    client().Connect();
    // Drops the login, so what follows is the work of the release alone.
    rec.timeline.clear();
    rec.client.reset();
    // Destroying a connected client logs out properly: it sends QUIT and waits for the answer. The
    // close is then reported twice, as in the session above, so the handlers and what they use
    // must still exist at that point.
    EXPECT_EQ(rec.timeline, (Lines{"QUIT", "221 Goodbye.", "Request Close Socket", "@disconnect",
                                   "Request Close Socket", "@disconnect"}));
}

// The session's own handlers wired in: a server that dies in the middle of a
// download, with a last 421 line, makes the disconnect handler abort the
// transfer; its last line is logged before the close.
TEST_F(FtpClientTest, PeerClosingDuringADownloadAbortsIt)
{
    // The server stops after 200000 of 1000000 bytes, sends its last line and closes the control
    // connection. The download can't finish by itself, so it ends only if the disconnect handler
    // aborts it.
    serve("when RETR big.bin : data-stall 200000 ; final 421 Timeout: closing control connection. ; close\n");
    WriteFile(server->rootPath("big.bin"), TestData(1000000));
    platform::RunState state;
    platform::TransferLog log(Std(dir.filePath("transfer.log")));
    ftptest::RecordingView view;
    auto client = std::make_unique<ftp::FtpClient>(app);
    // A reference, so the tests below read as plain calls while the pointer remains free to
    // release the client at a chosen moment.
    ftp::FtpClient& wired = *client;
    ftp::FtpSessionEvents events(wired, state, log, view);
    events.Wire();
    wired.ReportLevel = 1;
    wired.Host = "127.0.0.1";
    wired.Port = server->port();
    wired.UserID = "alice";
    wired.Password = "secret";
    wired.Connect();
    state.ExpectedSize = 1000000;
    // The caller sees the text of an aborted transfer, not a 421 error; PeerClosed in the run
    // state is what tells this apart from a Cancel.
    EXPECT_EQ(ErrorOf([&] { wired.RetrieveFile("big.bin", localPath("big.bin")); }), "Socket send aborted");
    EXPECT_TRUE(state.PeerClosed);
    EXPECT_FALSE(wired.ControlConnected());
    EXPECT_GT(state.TransferredBytes, 0);
    // No more than the server sent can have been counted; how much of it arrived before the abort
    // depends on timing, so only the bounds are checked.
    EXPECT_LE(state.TransferredBytes, 200000);
    const auto lines = ftptest::LogLines(dir.filePath("transfer.log"));
    // The index of the first line that ends with suffix (lines.size() if none).
    auto at = [&](const std::string& suffix) {
        // Compares line ends because text stands before the tag in these log lines. The length is
        // tested first: for a line shorter than the suffix the subtraction would wrap round, and
        // compare would throw.
        return std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
                   return l.size() >= suffix.size() &&
                          l.compare(l.size() - suffix.size(), suffix.size(), suffix) == 0;
               }) - lines.begin();
    };
    auto has = [&](const std::string& suffix) { return at(suffix) < static_cast<std::ptrdiff_t>(lines.size()); };
    EXPECT_TRUE(has(" [TRANSFER]: Disconnected by peer !"));
    EXPECT_TRUE(has(" [TRANSFER]: Transaction ends..."));
    EXPECT_TRUE(has(" [TRANSFER]: Request Close Socket"));
    const auto lastWord = at(" [TRANSFER]: 421 Timeout: closing control connection.");
    // Also covers a line that was not found: at() then gives lines.size(), and the assertion stops
    // the test before the index below is used.
    ASSERT_LT(lastWord + 1, static_cast<std::ptrdiff_t>(lines.size()));
    EXPECT_EQ(lines[lastWord + 1], "FTP-connection was terminated (Code: 421)!");
    EXPECT_LT(lastWord, at(" [TRANSFER]: Request Close Socket"));
    // The bar moved with the packets and the animations were switched off.
    EXPECT_NE(std::find(view.calls.begin(), view.calls.end(), "animation stop"), view.calls.end());
    EXPECT_NE(std::find(view.calls.begin(), view.calls.end(), "repaint"), view.calls.end());
    // events is declared after client and would be destroyed before it. Releasing the client here,
    // while events, the log and the view still exist, keeps its last calls from reaching a dead
    // object.
    client.reset(); // its release still calls the handlers
}

} // namespace
