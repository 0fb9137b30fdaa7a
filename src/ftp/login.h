#pragma once

// ResolveHost and LogIn: Connect's first steps, the server's address and the login dialogue.

#include <QHostAddress>

#include <string>

namespace platform {
class Application;
}

namespace ftp {

class ClientEvents;
class ControlConnection;
class FtpClient;
class TlsPolicy;

// A host as a certificate names it: an IPv6 literal without its brackets.
std::string BareHost(const std::string& host);

// The address of the proxy (viaProxy) or of the host, read from the
// client's settings: a dotted IPv4 address or an IPv6 literal (brackets
// optional) as it stands, any other name looked up within the client's
// Timeout (its first IPv4 address, else its first IPv6 one). Without an address the invalid-host event may
// ask for another try (the settings are read again); else "Null Remote
// Address".
QHostAddress ResolveHost(platform::Application& app, const ClientEvents& events, const FtpClient& settings,
                         bool viaProxy);

// The greeting, with tls AUTH TLS and the handshake, then USER and PASS in
// the form the proxy settings ask for, with tls PBSZ 0 and PROT P, then the
// connect event. A refusal of TLS ends the login with a text that says so.
void LogIn(ControlConnection& control, const ClientEvents& events, const FtpClient& settings, bool viaProxy,
           const TlsPolicy* tls);

} // namespace ftp
