/*
 * Finds the address to connect to and then holds the login dialogue on the control connection.
 * ResolveHost sorts a name into dotted IPv4, IPv6 literal or a name to look up, and loops for as
 * long as the invalid-host event asks for another try. LogIn sends one command at a time and has
 * each reply judged before the next goes out, so a step that throws ends the login there. Both
 * read the client's settings by reference, so changes an event handler makes to them take effect
 * in the steps that follow.
 */
#include "ftp/login.h"

#include "ftp/client_events.h"
#include "ftp/control_connection.h"
#include "ftp/errors.h"
#include "ftp/ftp_client.h"
#include "ftp/tls_policy.h"
#include "platform/application.h"
#include "platform/host_lookup.h"


#include <stdexcept>
#include <string>

namespace ftp {

namespace {

bool IsDottedAddress(const std::string& name)
{
    if (name.empty())
        return false;
    for (char c : name)
        if (!(c == '.' || (c >= '0' && c <= '9')))
            return false;
    return true;
}

QHostAddress LookUp(platform::Application& app, const std::string& name, int timeoutMs)
{
    // Cancelling and running out of time throw from here, past ResolveHost's loop, so the
    // invalid-host event is not raised for them. A name without a usable address returns a null
    // address instead, which does raise it.
    const auto found = platform::LookUpHost(app, name, timeoutMs);
    if (found.end == platform::HostLookup::End::Canceled)
        throw std::runtime_error(kHostLookupCanceled);
    if (found.end == platform::HostLookup::End::TimedOut)
        throw std::runtime_error(kHostLookupTimedOut);
    // IPv4 first, as the client has always connected; IPv6 for a name that
    // has only that.
    for (const auto protocol : {QAbstractSocket::IPv4Protocol, QAbstractSocket::IPv6Protocol})
        for (const QHostAddress& address : found.addresses)
            if (address.protocol() == protocol)
                return address;
    return QHostAddress();
}

// An IPv6 literal ("::1", "[2001:db8::5]"); other names hold no ':'.
QHostAddress Ipv6Literal(const std::string& name)
{
    QHostAddress address;
    if (!address.setAddress(QString::fromStdString(BareHost(name))) ||
        address.protocol() != QAbstractSocket::IPv6Protocol || address == QHostAddress(QHostAddress::AnyIPv6))
        return QHostAddress();
    return address;
}

// A TLS command after the greeting: what does not complete it ends the
// login, saying that TLS was refused.
void RequireTls(ControlConnection& control, const std::string& line, Command command)
{
    control.send(line);
    const Reply reply = control.readFinal();
    // A lost connection is left to judge, so that it is not reported as a refusal of TLS.
    if (!reply.lost && Refuses(reply, command, ReplyStage::Answer))
        throw std::runtime_error("TLS: the server refused " + line + " (" + reply.line + ")");
    control.judge(reply, command, TransType::Connect);
}

Reply LoginStep(ControlConnection& control, const std::string& line, Command command)
{
    control.send(line, false);
    Reply reply = control.readFinal();
    control.judge(reply, command, TransType::Connect);
    return reply;
}

} // namespace

std::string BareHost(const std::string& host)
{
    // The size check keeps a lone "[" from being cut; "[::1]" gives "::1".
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        return host.substr(1, host.size() - 2);
    return host;
}

QHostAddress ResolveHost(platform::Application& app, const ClientEvents& events, const FtpClient& settings,
                         bool viaProxy)
{
    // A reference, not a copy: a handler that corrects the setting and asks for another try has
    // the new name used in the next round.
    const std::string& name = viaProxy ? settings.Proxy : settings.Host;
    for (;;) {
        QHostAddress address;
        if (IsDottedAddress(name)) {
            if (!address.setAddress(QString::fromStdString(name)) || address == QHostAddress(QHostAddress::AnyIPv4))
                address.clear();
        } else if (name.find(':') != std::string::npos) {
            address = Ipv6Literal(name);
        } else {
            address = LookUp(app, name, settings.Timeout);
        }
        if (!address.isNull())
            return address;
        if (!events.invalidHostHandled())
            throw std::runtime_error(kNullRemoteAddress);
    }
}

void LogIn(ControlConnection& control, const ClientEvents& events, const FtpClient& settings, bool viaProxy,
           const TlsPolicy* tls)
{
    control.judge(control.readReply(), Command::Greeting, TransType::Connect);
    if (tls) {
        // AUTH TLS and the handshake come before USER, so that the names and passwords below are
        // sent after TLS has started.
        RequireTls(control, "AUTH TLS", Command::AUTH);
        control.startTls(*tls);
    }
    // Raised before the command texts are built, so that a user name or password filled in by the
    // handler is still used.
    if (settings.UserID.empty() || settings.Password.empty())
        events.authenticationNeeded();
    const bool userAtHost = viaProxy && settings.ProxyType == ProxyKind::proxyUserAfterLogin;
    const bool proxyLogin = viaProxy && settings.ProxyType == ProxyKind::proxyProxyUserLoginUser;
    // The server as a proxy is asked to reach it: "user@host", with the
    // port when it is not the standard one.
    const std::string userAtServer = settings.UserID + "@" + settings.Host +
                                     (settings.Port != 21 ? ":" + std::to_string(settings.Port) : "");
    // The status names the server's user even when the command below carries the proxy's.
    events.status("USER " + settings.UserID);
    const std::string user = userAtHost   ? "USER " + userAtServer
                             : proxyLogin ? "USER " + settings.ProxyUser
                                          : "USER " + settings.UserID;
    // Only 331 asks for a password; after another accepted code no PASS is sent. For user "ann",
    // host "files" and port 2121, proxyProxyUserLoginUser sends the proxy's USER and PASS, then
    // "USER ann@files:2121" and the server's PASS.
    if (LoginStep(control, user, Command::USER).code == 331) {
        events.status("PASS ");
        if (proxyLogin) {
            LoginStep(control, "PASS " + settings.ProxyPassword, Command::PASS);
            LoginStep(control, "USER " + userAtServer, Command::USER);
        }
        LoginStep(control, "PASS " + settings.Password, Command::PASS);
    }
    if (tls) {
        RequireTls(control, "PBSZ 0", Command::PBSZ);
        RequireTls(control, "PROT P", Command::PROT);
    }
    events.connected();
}

} // namespace ftp
