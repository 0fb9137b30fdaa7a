/*
 * Offers a dial's password to NetworkManager through an object on the bus. RegisterAgent notes who
 * NetworkManager is, exports the object and announces it; incoming calls then pass through the
 * object's handler to SecretsAsked, which sends the answers, and UnregisterAgent withdraws the
 * object. The shared state is the current dial: its profile path, its password and its flags
 * decide whether a request gets the password.
 */
#include "dialup/nm_secret_agent.h"

#include "dialup/nm_backend_impl.h"
#include "dialup/nm_dbus.h"
#include "dialup/ras_abi.h"

#include <QDBusArgument>
#include <QDBusError>
#include <QDBusPendingCall>
#include <QStringList>
#include <QVariant>

#include <unistd.h>

namespace dialup {

namespace nm {

// Returning true tells QtDBus that the message is dealt with, so it sends no error reply of its
// own. The answer is left to the handler.
bool SecretAgentObject::handleMessage(const QDBusMessage& message, const QDBusConnection&)
{
    if (handler)
        handler(message);
    return true;
}

// The text only describes the object; SecretsAsked picks the method by name and reads the
// GetSecrets arguments by position, in the order given here. Change the two together.
QString SecretAgentObject::introspect(const QString&) const
{
    return QStringLiteral(
        "<interface name=\"org.freedesktop.NetworkManager.SecretAgent\">"
        "<method name=\"GetSecrets\"><arg name=\"connection\" type=\"a{sa{sv}}\" direction=\"in\"/>"
        "<arg name=\"connection_path\" type=\"o\" direction=\"in\"/>"
        "<arg name=\"setting_name\" type=\"s\" direction=\"in\"/>"
        "<arg name=\"hints\" type=\"as\" direction=\"in\"/><arg name=\"flags\" type=\"u\" direction=\"in\"/>"
        "<arg name=\"secrets\" type=\"a{sa{sv}}\" direction=\"out\"/></method>"
        "<method name=\"CancelGetSecrets\"><arg name=\"connection_path\" type=\"o\" direction=\"in\"/>"
        "<arg name=\"setting_name\" type=\"s\" direction=\"in\"/></method>"
        "<method name=\"SaveSecrets\"><arg name=\"connection\" type=\"a{sa{sv}}\" direction=\"in\"/>"
        "<arg name=\"connection_path\" type=\"o\" direction=\"in\"/></method>"
        "<method name=\"DeleteSecrets\"><arg name=\"connection\" type=\"a{sa{sv}}\" direction=\"in\"/>"
        "<arg name=\"connection_path\" type=\"o\" direction=\"in\"/></method>"
        "</interface>");
}

} // namespace nm

using namespace nm;

namespace {

// NMSecretAgentGetSecretsFlags: NetworkManager holds the last secrets wrong.
constexpr std::uint32_t RequestNew = 0x2;

// The secrets of one setting that the job's password answers, keyed as
// NetworkManager names them; empty when the password fits none of them.
QVariantMap SecretsFor(const QString& setting, const SettingsMap& connection, const QStringList& hints,
                       const QString& password)
{
    QVariantMap secrets;
    if (setting == QLatin1String("vpn")) {
        // A VPN's secrets are one string dictionary that its plug-in reads.
        QMap<QString, QString> vpnSecrets;
        // The hints can name the keys wanted: a hint of "Xauth password" alone yields just that
        // key. With no hints, or only unknown ones, the password goes under "password".
        for (const QString& key : {QStringLiteral("password"), QStringLiteral("Xauth password")}) {
            if (hints.contains(key))
                vpnSecrets.insert(key, password);
        }
        if (vpnSecrets.isEmpty())
            vpnSecrets.insert(QStringLiteral("password"), password);
        // Streaming the map into a QDBusArgument gives it the D-Bus type a{ss} without registering
        // the map type first.
        QDBusArgument argument;
        argument << vpnSecrets;
        secrets.insert(QStringLiteral("secrets"), QVariant::fromValue(argument));
    } else if (setting == QLatin1String("pppoe") || setting == QLatin1String("gsm")
               || setting == QLatin1String("cdma") || setting == QLatin1String("802-1x")
               || setting == QLatin1String("adsl")) {
        secrets.insert(QStringLiteral("password"), password);
    } else if (setting == QLatin1String("802-11-wireless-security")) {
        const QString keyManagement = connection.value(setting).value(QStringLiteral("key-mgmt")).toString();
        if (keyManagement == QLatin1String("wpa-psk") || keyManagement == QLatin1String("sae"))
            secrets.insert(QStringLiteral("psk"), password);
    }
    return secrets;
}

} // namespace

// The order matters: the sender's name, the handler and the exported object must be in place
// before Register, since NetworkManager may call the agent once it is registered. A failure is not
// reported to the caller; it only leaves agentRegistered false.
void NmBackend::Impl::RegisterAgent()
{
    // Only NetworkManager itself may ask the agent for the password.
    const QDBusMessage owner = Call(BusNameQuery(QStringLiteral("GetNameOwner")));
    if (IsError(owner))
        return;
    dial.networkManager = FirstArgument(owner).toString();
    agent.handler = [this](const QDBusMessage& message) { app.guarded([&] { SecretsAsked(message); }); };
    if (!bus.registerVirtualObject(SecretAgentPath, &agent, QDBusConnection::SingleNode))
        return;
    // One identifier per process: NetworkManager keeps one agent per
    // identifier and user session.
    const QString identifier = QStringLiteral("transfer-agent.redial.p%1").arg(getpid());
    const QDBusMessage reply =
        Call(MethodCall(AgentManagerPath, AgentManagerInterface, QStringLiteral("Register"), {identifier}));
    if (IsError(reply)) {
        // Without the agent the profile's own secrets are used.
        bus.unregisterObject(SecretAgentPath);
        return;
    }
    dial.agentRegistered = true;
}

// Does nothing unless RegisterAgent succeeded, so a second call is harmless.
void NmBackend::Impl::UnregisterAgent()
{
    if (!dial.agentRegistered)
        return;
    // The answer is not waited for. The object leaves the bus right away, so a request that still
    // arrives no longer reaches SecretsAsked.
    bus.asyncCall(MethodCall(AgentManagerPath, AgentManagerInterface, QStringLiteral("Unregister")));
    bus.unregisterObject(SecretAgentPath);
    dial.agentRegistered = false;
}

// Each path through here sends one reply, so the caller is not left waiting for its time-out. The
// checks run from the message's form to its sender and then to the dial, and the password is read
// out only after they pass.
void NmBackend::Impl::SecretsAsked(const QDBusMessage& message)
{
    const QString member = message.member();
    // D-Bus lets a method call leave out its interface, so an empty one is accepted.
    if (message.interface() != SecretAgentInterface && !message.interface().isEmpty()) {
        bus.send(message.createErrorReply(QDBusError::UnknownInterface, QStringLiteral("Unknown interface")));
        return;
    }
    if (member != QLatin1String("GetSecrets")) {
        // Nothing is stored, so there is nothing to save, delete or cancel.
        if (member == QLatin1String("CancelGetSecrets") || member == QLatin1String("SaveSecrets")
            || member == QLatin1String("DeleteSecrets"))
            bus.send(message.createReply());
        else
            bus.send(message.createErrorReply(QDBusError::UnknownMethod, QStringLiteral("Unknown method")));
        return;
    }
    const QVariantList arguments = message.arguments();
    // The bus fills in the sender as a unique name, which is why RegisterAgent stores the owner
    // and not the well-known name. The empty check stops an unset owner from matching an empty
    // sender. A restarted NetworkManager has a new unique name and is refused until RegisterAgent
    // looks it up again.
    const bool fromNetworkManager = !dial.networkManager.isEmpty() && message.service() == dial.networkManager;
    if (!fromNetworkManager) {
        bus.send(message.createErrorReply(QStringLiteral("org.freedesktop.NetworkManager.SecretAgent.NotAuthorized"),
                                          QStringLiteral("Only NetworkManager may ask")));
        return;
    }
    const auto noSecrets = [&] {
        bus.send(message.createErrorReply(QStringLiteral("org.freedesktop.NetworkManager.SecretAgent.NoSecrets"),
                                          QStringLiteral("No secrets for this connection")));
    };
    // The size check covers arguments[0] to arguments[4] read below.
    if (arguments.size() < 5 || !dial.following || dial.password.empty()) {
        noSecrets();
        return;
    }
    const SettingsMap connection = Settings(arguments[0]);
    const QString profilePath = PathText(arguments[1]);
    const QString setting = arguments[2].toString();
    const QStringList hints = arguments[3].toStringList();
    const std::uint32_t flags = arguments[4].toUInt();
    // The same password again cannot help once NetworkManager held it wrong.
    if (profilePath != dial.profilePath || (dial.secretsGiven && (flags & RequestNew))) {
        noSecrets();
        return;
    }
    // The password is held in the local 8-bit encoding, while D-Bus strings are Unicode.
    const QVariantMap secrets = SecretsFor(setting, connection, hints, QString::fromLocal8Bit(dial.password.c_str()));
    if (secrets.isEmpty()) {
        noSecrets();
        return;
    }
    QDBusArgument reply;
    // The reply nests the secrets under the setting's name, as in {"gsm": {"password": ...}}.
    reply << SettingsMap{{setting, secrets}};
    bus.send(message.createReply(QVariant::fromValue(reply)));
    // Read before the flag is set, so that repeated requests do not report the authentication
    // state again. If ActivateConnection has not answered yet, nothing is reported here, and later
    // requests do not make up for it because the flag is already set.
    const bool first = !dial.secretsGiven;
    dial.secretsGiven = true;
    if (first && !dial.replyPending)
        Notify(ras::StateAuthenticate, 0);
}

} // namespace dialup
