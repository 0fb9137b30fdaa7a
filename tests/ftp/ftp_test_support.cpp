/*
 * Turns what an ftp::FtpClient reports through its callbacks into strings in one timeline, so a
 * test can check what happened, and in which order, by comparing text. A test points the client at
 * a loopback port with target(), runs it, then looks at the timeline directly, through its status
 * texts or by counting one entry. The free functions supply the surroundings: repeatable payloads,
 * file access, log checks, a wait with a deadline and a port that refuses connections. Files are
 * read and written without text translation, so a wrong line end shows up in a comparison.
 */
#include "ftp_test_support.h"

#include "platform/date_time_text.h"

#include <QFile>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include <random>
#include <regex>

namespace ftptest {

// The callbacks capture this, so the object must stay where it was built; the unique_ptr member
// and the declared destructor rule out copies and moves.
RecordedClient::RecordedClient(platform::Application& app) : client(std::make_unique<ftp::FtpClient>(app))
{
    auto& c = *client;
    c.ReportLevel = 1;
    c.Timeout = 20000;
    c.OnStatus = [this](const std::string& s) { timeline.push_back(NormalisePort(s)); };
    c.OnError = [this](std::uint16_t n, const std::string& m) {
        timeline.push_back("@error " + std::to_string(n) + " " + m);
    };
    c.OnDisconnect = [this] { timeline.push_back("@disconnect"); };
    c.OnInvalidHost = [this](bool&) { timeline.push_back("@invalid-host"); };
    c.OnConnect = [this] { timeline.push_back("@connect"); };
    c.OnTransactionStart = [this] { timeline.push_back("@start"); };
    c.OnTransactionStop = [this] { timeline.push_back("@stop"); };
    c.OnAuthenticationNeeded = [this](bool&) { timeline.push_back("@auth-needed"); };
    c.OnFailure = [this](bool&, ftp::TransType t) {
        timeline.push_back("@failure " + std::to_string(static_cast<int>(t)));
    };
}

RecordedClient::~RecordedClient()
{
    // The release fires events into the timeline; drop them with the client.
    client.reset();
}

void RecordedClient::target(int port, const std::string& user, const std::string& password)
{
    client->Host = "127.0.0.1";
    client->Port = port;
    client->UserID = user;
    client->Password = password;
}

std::vector<std::string> RecordedClient::statuses() const
{
    std::vector<std::string> result;
    // An empty status text counts as a status, and testing for it first keeps entry[0] meaningful.
    for (const auto& entry : timeline)
        if (entry.empty() || entry[0] != '@')
            result.push_back(entry);
    return result;
}

int RecordedClient::count(const std::string& entry) const
{
    int n = 0;
    for (const auto& e : timeline)
        n += e == entry ? 1 : 0;
    return n;
}

std::string NormalisePort(const std::string& line)
{
    // Static, so the pattern is compiled once. "PORT 127,0,0,1,4,210" becomes "PORT *"; a line
    // with anything before or after the six numbers is returned unchanged.
    static const std::regex port("^PORT \\d+,\\d+,\\d+,\\d+,\\d+,\\d+$");
    return std::regex_match(line, port) ? "PORT *" : line;
}

std::vector<std::string> NormalisePorts(std::vector<std::string> lines)
{
    for (auto& line : lines)
        line = NormalisePort(line);
    return lines;
}

std::string TestData(std::size_t n, unsigned seed)
{
    // The standard fixes the output sequence of mt19937, so a seed gives the same bytes on every
    // platform. The low eight bits can take any value, NUL, CR and LF included.
    std::mt19937 random(seed);
    std::string data(n, '\0');
    for (auto& c : data)
        c = static_cast<char>(random() & 0xff);
    return data;
}

// A file that can't be opened gives the text "<missing>" instead of an exception; LogLines
// compares against that exact text, so change both together.
std::string ReadFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return "<missing>";
    const QByteArray data = f.readAll();
    return std::string(data.constData(), static_cast<std::size_t>(data.size()));
}

::testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected)
{
    if (actual == expected)
        return ::testing::AssertionSuccess();
    // When one text is a prefix of the other, this ends at the shorter length: "abc" against
    // "abcd" reports 3.
    std::size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at])
        ++at;
    return ::testing::AssertionFailure() << actual.size() << " bytes instead of " << expected.size()
                                         << ", the first difference at " << at;
}

void WriteFile(const QString& path, const std::string& data)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write " + path.toStdString());
    f.write(data.data(), static_cast<qint64>(data.size()));
}

std::string Std(const QString& text)
{
    return text.toStdString();
}

std::vector<std::string> LogLines(const QString& path)
{
    std::vector<std::string> lines;
    const std::string text = ReadFile(path);
    if (text == "<missing>")
        return lines;
    std::size_t start = 0;
    while (start < text.size()) {
        // Text after the last CR LF still counts as a line, but a closing CR LF adds no empty one:
        // "a\r\nb" gives two lines, "a\r\n" gives one.
        const auto end = text.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

bool IsTimedLine(const std::string& line, const std::string& rest, std::time_t from, std::time_t to)
{
    // The length test must come first, as the unsigned subtraction would wrap for a line shorter
    // than rest.
    if (line.size() < rest.size() || line.compare(line.size() - rest.size(), rest.size(), rest) != 0)
        return false;
    const std::string stamp = line.substr(0, line.size() - rest.size());
    // Tries each second, both bounds included. The stamp must match in full, so any separator
    // after the date-time text belongs in rest.
    for (std::time_t t = from; t <= to; ++t)
        if (stamp == platform::DateTimeText(t))
            return true;
    return false;
}

bool PumpUntil(platform::Application& app, const std::function<bool()>& done, int timeoutMs)
{
    // The deadline is set once and the remaining time worked out anew each round, so a stream of
    // events can't prolong the wait. done() is asked before the clock, so a condition that already
    // holds succeeds even with a timeout of 0.
    const auto end = platform::Application::tickCount() + timeoutMs;
    while (!done()) {
        const auto left = end - platform::Application::tickCount();
        if (left <= 0)
            return false;
        app.waitForEvents(static_cast<int>(left));
    }
    return true;
}

int ClosedPort()
{
    // A socket bound but never listening: connections to its port are
    // refused, and no other process can take the port while this one holds
    // it (a port merely found free could be taken by the next test run).
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("no socket for a closed port");
    // The zeroed port lets the system choose one; getsockname then reads the choice back into the
    // same structure, in network byte order.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("no closed port to bind");
    }
    return ntohs(address.sin_port); // the socket stays open until the process ends
}

} // namespace ftptest
