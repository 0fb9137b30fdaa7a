#pragma once

// A session under test with every event recorded, and the byte helpers of
// the SFTP tests.

#include "platform/application.h"
#include "sftp/sftp_session.h"

#include <QString>

#include <memory>
#include <string>
#include <vector>

namespace sftptest {

struct Recorded {
    std::vector<std::string> status;
    int starts = 0;
    int stops = 0;
    int disconnects = 0;
    int packetsReceived = 0;
    int packetsSent = 0;

    bool logged(const std::string& text) const;
    std::string joined() const;
};

// A session with all events bound to a recorder.
struct TestSession {
    TestSession(const std::string& host, int port, const std::string& user);

    platform::Application app;
    Recorded events;
    std::unique_ptr<sftp::SftpSession> session;

    sftp::SftpSession* operator->() { return session.get(); }
};

// Bytes that differ from position to position (a splice shows).
std::string Pattern(std::size_t size, unsigned seed = 1);
std::string ReadBytes(const QString& path);
void WriteBytes(const QString& path, const std::string& data);

} // namespace sftptest
