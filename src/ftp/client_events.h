#pragma once

// ClientEvents: fires the FTP client's events for its parts, each by its event's rules.
//
// Status texts go out by report level; errors of the status and connect
// handlers are dropped, those of the others passed on.

#include <cstdint>
#include <string>

namespace ftp {

class FtpClient;
enum class TransType;

class ClientEvents {
public:
    explicit ClientEvents(FtpClient& client) : client_(client) {}

    // A status text, when the client's report level reaches level.
    void status(const std::string& text, int level = 1) const;
    void socketError(std::uint16_t number) const;
    void disconnected() const;
    // True when a handler took the failure.
    bool failureHandled(TransType type) const;
    // True when a handler supplied another host.
    bool invalidHostHandled() const;
    void authenticationNeeded() const;
    void connected() const;
    void transactionStart() const;
    void transactionStop() const;
    void packetReceived() const;
    void packetSent() const;

private:
    FtpClient& client_;
};

} // namespace ftp
