#pragma once

// ResolveHost and LogIn: Connect's first steps, the server's address and the login dialogue.

#include <QHostAddress>

namespace platform {
class Application;
}

namespace ftp {

class ClientEvents;
class ControlConnection;
class FtpClient;

// The IPv4 address of the proxy (viaProxy) or of the host, read from the
// client's settings: a dotted address as it stands, any other name looked up
// within the client's Timeout. Without an address the invalid-host event may
// ask for another try (the settings are read again); else "Null Remote
// Address".
QHostAddress ResolveHost(platform::Application& app, const ClientEvents& events, const FtpClient& settings,
                         bool viaProxy);

// The greeting, then USER and PASS in the form the proxy settings ask for,
// then the connect event.
void LogIn(ControlConnection& control, const ClientEvents& events, const FtpClient& settings, bool viaProxy);

} // namespace ftp
