/*
 * Hooks recording callbacks onto an SFTP session, so that a test can check what the session
 * reported after each call, and makes the reproducible bytes that the transfer tests move and
 * compare.
 */
#include "sftp_test_support.h"

#include "support/agent_sandbox.h"

namespace sftptest {

bool Recorded::logged(const std::string& text) const
{
    for (const auto& line : status)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

std::string Recorded::joined() const
{
    std::string all;
    for (const auto& line : status)
        all += line + "\n";
    return all;
}

// The callbacks capture this and write into events, so the object must stay at the address where
// it was built.
TestSession::TestSession(const std::string& host, int port, const std::string& user)
    : session(std::make_unique<sftp::SftpSession>(app))
{
    session->Host = host;
    session->Port = port;
    session->UserID = user;
    session->Timeout = 20000;
    session->OnStatus = [this](const std::string& line) { events.status.push_back(line); };
    session->OnTransactionStart = [this] { ++events.starts; };
    session->OnTransactionStop = [this] { ++events.stops; };
    session->OnDisconnect = [this] { ++events.disconnects; };
    session->OnPacketRecvd = [this] { ++events.packetsReceived; };
    session->OnPacketSent = [this] { ++events.packetsSent; };
}

// An xorshift generator: the same size and seed give the same bytes. A seed equal to the constant
// would make the state 0, which xorshift never leaves.
std::string Pattern(std::size_t size, unsigned seed)
{
    std::string data(size, '\0');
    std::uint32_t x = 2463534242u ^ seed;
    for (std::size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        data[i] = static_cast<char>(x);
    }
    return data;
}

std::string ReadBytes(const QString& path)
{
    return testsupport::ReadFileBytes(path);
}

void WriteBytes(const QString& path, const std::string& data)
{
    testsupport::WriteFileBytes(path, data);
}

} // namespace sftptest
