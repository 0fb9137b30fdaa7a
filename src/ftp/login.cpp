#include "ftp/login.h"

#include "ftp/client_events.h"
#include "ftp/control_connection.h"
#include "ftp/deadline.h"
#include "ftp/errors.h"
#include "ftp/ftp_client.h"
#include "platform/application.h"

#include <QHostInfo>
#include <QObject>

#include <memory>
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
    struct Lookup {
        bool done = false;
        QHostInfo info;
    };
    // No look-up is started once the application is ending: an abandoned
    // look-up keeps its result object until it completes.
    if (app.terminating())
        throw std::runtime_error(kHostLookupCanceled);
    auto result = std::make_shared<Lookup>();
    QObject receiver; // the answer is dropped once the wait has ended
    const int id = QHostInfo::lookupHost(QString::fromStdString(name), &receiver,
                                         [result](const QHostInfo& info) {
                                             result->info = info;
                                             result->done = true;
                                         });
    const Deadline deadline(timeoutMs);
    while (!result->done) {
        if (app.terminating()) {
            QHostInfo::abortHostLookup(id);
            throw std::runtime_error(kHostLookupCanceled);
        }
        if (deadline.expired()) {
            QHostInfo::abortHostLookup(id);
            throw std::runtime_error(kHostLookupTimedOut);
        }
        app.waitForEvents(deadline.remaining());
    }
    if (result->info.error() == QHostInfo::NoError)
        for (const QHostAddress& address : result->info.addresses())
            if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isNull() &&
                address != QHostAddress(QHostAddress::AnyIPv4))
                return address;
    return QHostAddress();
}

Reply LoginStep(ControlConnection& control, const std::string& line, Command command)
{
    control.send(line, false);
    Reply reply = control.readFinal();
    control.judge(reply, command, TransType::Connect);
    return reply;
}

} // namespace

QHostAddress ResolveHost(platform::Application& app, const ClientEvents& events, const FtpClient& settings,
                         bool viaProxy)
{
    const std::string& name = viaProxy ? settings.Proxy : settings.Host;
    for (;;) {
        QHostAddress address;
        if (IsDottedAddress(name)) {
            if (!address.setAddress(QString::fromStdString(name)) || address == QHostAddress(QHostAddress::AnyIPv4))
                address.clear();
        } else {
            address = LookUp(app, name, settings.Timeout);
        }
        if (!address.isNull())
            return address;
        if (!events.invalidHostHandled())
            throw std::runtime_error(kNullRemoteAddress);
    }
}

void LogIn(ControlConnection& control, const ClientEvents& events, const FtpClient& settings, bool viaProxy)
{
    control.judge(control.readReply(), Command::Greeting, TransType::Connect);
    if (settings.UserID.empty() || settings.Password.empty())
        events.authenticationNeeded();
    const bool userAtHost = viaProxy && settings.ProxyType == ProxyKind::proxyUserAfterLogin;
    const bool proxyLogin = viaProxy && settings.ProxyType == ProxyKind::proxyProxyUserLoginUser;
    // The server as a proxy is asked to reach it: "user@host", with the
    // port when it is not the standard one.
    const std::string userAtServer = settings.UserID + "@" + settings.Host +
                                     (settings.Port != 21 ? ":" + std::to_string(settings.Port) : "");
    events.status("USER " + settings.UserID);
    const std::string user = userAtHost   ? "USER " + userAtServer
                             : proxyLogin ? "USER " + settings.ProxyUser
                                          : "USER " + settings.UserID;
    if (LoginStep(control, user, Command::USER).code == 331) {
        events.status("PASS ");
        if (proxyLogin) {
            LoginStep(control, "PASS " + settings.ProxyPassword, Command::PASS);
            LoginStep(control, "USER " + userAtServer, Command::USER);
        }
        LoginStep(control, "PASS " + settings.Password, Command::PASS);
    }
    events.connected();
}

} // namespace ftp
