#pragma once

// Helpers shared by the FTP tests: the recording window double, a client
// whose events are written into one timeline, file helpers and log checks.

#include "ftp/ftp_client.h"
#include "platform/application.h"
#include "support/child_process.h"
#include "support/ftp_servers.h"
#include "support/recording_view.h"

#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace ftptest {

using testsupport::RecordingView;

// A client whose status texts and events all go into one timeline:
// "USER alice" (a status text), "@start", "@stop", "@disconnect",
// "@connect", "@error 10061 Unknown Error No. 10061", "@invalid-host",
// "@auth-needed", "@failure <TransType number>". PORT lines are recorded as
// "PORT *" (their port changes from run to run).
struct RecordedClient {
    explicit RecordedClient(platform::Application& app);
    ~RecordedClient();

    void target(int port, const std::string& user = "alice", const std::string& password = "secret");
    // The timeline entries of one kind (statuses: those without '@').
    std::vector<std::string> statuses() const;
    int count(const std::string& entry) const;

    std::vector<std::string> timeline;
    std::unique_ptr<ftp::FtpClient> client;
};

// Replaces the variable part of "PORT h1,h2,h3,h4,p1,p2" by "*".
std::string NormalisePort(const std::string& line);
std::vector<std::string> NormalisePorts(std::vector<std::string> lines);

// Deterministic test data of n bytes.
std::string TestData(std::size_t n, unsigned seed = 1);
std::string ReadFile(const QString& path);
// Byte-identical, without printing megabytes when not.
::testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected);
void WriteFile(const QString& path, const std::string& data);
std::string Std(const QString& text);

// Lines of a transfer log file (CR LF separated).
std::vector<std::string> LogLines(const QString& path);

// Whether line is a date-time text of a moment in [from, to] followed by
// rest (the form of every timed log line).
bool IsTimedLine(const std::string& line, const std::string& rest, std::time_t from, std::time_t to);

// Runs the event loop until done() holds or timeoutMs passed.
bool PumpUntil(platform::Application& app, const std::function<bool()>& done, int timeoutMs = 20000);

// A loopback port on which nothing listens (connections are refused); it
// stays so for the life of the process.
int ClosedPort();

using testsupport::FreePort;

// The message of the error that f throws ("" when it throws none).
template <typename F>
std::string ErrorOf(F&& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// A recorded client, a scripted server for it and a local folder.
class ScriptedClientTest : public ::testing::Test {
protected:
    // Starts a scripted server and points the client at it.
    testsupport::ScriptedFtpServer& serve(const std::string& script = "")
    {
        server = std::make_unique<testsupport::ScriptedFtpServer>(script);
        rec.target(server->port());
        return *server;
    }
    ftp::FtpClient& client() { return *rec.client; }
    QString local(const QString& name) const { return dir.filePath(name); }
    std::string localPath(const QString& name) const { return Std(local(name)); }

    QTemporaryDir dir;
    platform::Application app;
    std::unique_ptr<testsupport::ScriptedFtpServer> server;
    RecordedClient rec{app};
};

} // namespace ftptest
