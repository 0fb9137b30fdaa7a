#include "dialup/nm_backend.h"

#include "dialup/ras_abi.h"
#include "platform/application.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <algorithm>
#include <climits>
#include <map>
#include <string.h> // explicit_bzero
#include <unistd.h>

namespace dialup {

namespace {

const QString NmService = QStringLiteral("org.freedesktop.NetworkManager");
const QString NmPath = QStringLiteral("/org/freedesktop/NetworkManager");
const QString NmInterface = QStringLiteral("org.freedesktop.NetworkManager");
const QString SettingsPath = QStringLiteral("/org/freedesktop/NetworkManager/Settings");
const QString SettingsInterface = QStringLiteral("org.freedesktop.NetworkManager.Settings");
const QString ProfileInterface = QStringLiteral("org.freedesktop.NetworkManager.Settings.Connection");
const QString ActiveInterface = QStringLiteral("org.freedesktop.NetworkManager.Connection.Active");
const QString AgentManagerPath = QStringLiteral("/org/freedesktop/NetworkManager/AgentManager");
const QString AgentManagerInterface = QStringLiteral("org.freedesktop.NetworkManager.AgentManager");
const QString SecretAgentPath = QStringLiteral("/org/freedesktop/NetworkManager/SecretAgent");
const QString SecretAgentInterface = QStringLiteral("org.freedesktop.NetworkManager.SecretAgent");
const QString PropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString BusService = QStringLiteral("org.freedesktop.DBus");
const QString BusPath = QStringLiteral("/org/freedesktop/DBus");

// NMActiveConnectionState
constexpr std::uint32_t Activating = 1;
constexpr std::uint32_t Activated = 2;
constexpr std::uint32_t Deactivated = 4;

// The connection state that RAS reports when a connection ends; it has no
// status text.
constexpr std::uint32_t StateDisconnected = 0x2001;

// NMSecretAgentGetSecretsFlags: NetworkManager holds the last secrets wrong.
constexpr std::uint32_t RequestNew = 0x2;

using SettingsMap = QMap<QString, QVariantMap>;

QDBusMessage MethodCall(const QString& path, const QString& interface, const QString& method,
                        const QVariantList& arguments = {})
{
    QDBusMessage message = QDBusMessage::createMethodCall(NmService, path, interface, method);
    message.setArguments(arguments);
    return message;
}

QDBusMessage GetProperty(const QString& path, const QString& interface, const QString& name)
{
    return MethodCall(path, PropertiesInterface, QStringLiteral("Get"), {interface, name});
}

bool IsError(const QDBusMessage& reply)
{
    return reply.type() != QDBusMessage::ReplyMessage;
}

QVariant FirstArgument(const QDBusMessage& reply)
{
    return reply.arguments().isEmpty() ? QVariant() : reply.arguments().constFirst();
}

// The value of a Properties.Get reply.
QVariant PropertyValue(const QDBusMessage& reply)
{
    return qvariant_cast<QDBusVariant>(FirstArgument(reply)).variant();
}

QList<QDBusObjectPath> ObjectPaths(const QVariant& value)
{
    return qdbus_cast<QList<QDBusObjectPath>>(value);
}

SettingsMap Settings(const QVariant& value)
{
    SettingsMap settings;
    if (value.canConvert<QDBusArgument>())
        qvariant_cast<QDBusArgument>(value) >> settings;
    return settings;
}

QString PathText(const QVariant& value)
{
    return qvariant_cast<QDBusObjectPath>(value).path();
}

// Connection types whose links are brought up on demand, as dial-up links
// were. Only these count for the address pass of IsConnected: the wired,
// wireless and loopback links that NetworkManager keeps up all the time
// would otherwise count as "connected" on every machine.
bool IsDialUpKind(const QString& type)
{
    static const QStringList kinds = {QStringLiteral("vpn"),  QStringLiteral("wireguard"),
                                      QStringLiteral("pppoe"), QStringLiteral("gsm"),
                                      QStringLiteral("cdma"), QStringLiteral("bluetooth"),
                                      QStringLiteral("adsl")};
    return kinds.contains(type);
}

std::uint32_t CodeOfError(const QDBusMessage& reply)
{
    const QString name = reply.errorName();
    static const QStringList notAuthorized = {
        QStringLiteral("org.freedesktop.NetworkManager.PermissionDenied"),
        QStringLiteral("org.freedesktop.NetworkManager.Settings.PermissionDenied"),
        QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"),
    };
    static const QStringList unknownProfile = {
        QStringLiteral("org.freedesktop.NetworkManager.UnknownConnection"),
        QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"),
    };
    static const QStringList noAnswer = {
        QStringLiteral("org.freedesktop.DBus.Error.NoReply"),
        QStringLiteral("org.freedesktop.DBus.Error.Timeout"),
        QStringLiteral("org.freedesktop.DBus.Error.TimedOut"),
        QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown"),
        QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner"),
        QStringLiteral("org.freedesktop.DBus.Error.Disconnected"),
    };
    if (notAuthorized.contains(name))
        return nm::ErrorNotAuthorized;
    if (unknownProfile.contains(name))
        return nm::ErrorUnknownProfile;
    if (noAnswer.contains(name))
        return nm::ErrorNoAnswer;
    return nm::ErrorRefused;
}

// The secrets of one setting that the job's password answers, keyed as
// NetworkManager names them; empty when the password fits none of them.
QVariantMap SecretsFor(const QString& setting, const SettingsMap& connection, const QStringList& hints,
                       const QString& password)
{
    QVariantMap secrets;
    if (setting == QLatin1String("vpn")) {
        // A VPN's secrets are one string dictionary that its plug-in reads.
        QMap<QString, QString> vpnSecrets;
        for (const QString& key : {QStringLiteral("password"), QStringLiteral("Xauth password")}) {
            if (hints.contains(key))
                vpnSecrets.insert(key, password);
        }
        if (vpnSecrets.isEmpty())
            vpnSecrets.insert(QStringLiteral("password"), password);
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

// Receives the active connections' StateChanged signals (a string-based
// slot: Qt D-Bus delivers signals to slots only).
class SignalRelay : public QObject {
    Q_OBJECT
public:
    std::function<void(const QDBusMessage&)> handler;

public Q_SLOTS:
    void stateChanged(const QDBusMessage& message)
    {
        if (handler)
            handler(message);
    }
};

// The object that NetworkManager calls for secrets while a dial runs.
class SecretAgentObject : public QDBusVirtualObject {
public:
    std::function<void(const QDBusMessage&)> handler;

    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override
    {
        if (handler)
            handler(message);
        return true;
    }

    QString introspect(const QString&) const override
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
};

struct ReasonText {
    std::uint32_t reason;
    const char* text;
};

// NMActiveConnectionStateReason
constexpr ReasonText ReasonTexts[] = {
    {0, "The connection failed for an unknown reason"},
    {1, "The connection was deactivated"},
    {2, "The connection was disconnected by the user"},
    {3, "The device of the connection was disconnected"},
    {4, "The VPN service stopped"},
    {5, "The IP configuration of the connection was invalid"},
    {6, "The connection attempt timed out"},
    {7, "The VPN service did not start in time"},
    {8, "VPN service failed to start"},
    {9, "The secrets that the connection needs were not provided"},
    {10, "Authentication failed"},
    {11, "The connection profile was deleted"},
    {12, "A connection that this one depends on failed"},
    {13, "The software device of the connection could not be created"},
    {14, "The device of the connection disappeared"},
};

} // namespace

std::string nm::ErrorText(std::uint32_t code)
{
    if (code >= ReasonBase && code < ErrorNotAuthorized) {
        const std::uint32_t reason = code - ReasonBase;
        for (const ReasonText& entry : ReasonTexts) {
            if (entry.reason == reason)
                return entry.text;
        }
        return "The connection was deactivated (reason " + std::to_string(reason) + ")";
    }
    switch (code) {
    case ErrorNotAuthorized:
        return "Not authorized to activate the connection";
    case ErrorUnknownProfile:
        return "NetworkManager holds no connection profile of that name";
    case ErrorNoAnswer:
        return "NetworkManager did not answer";
    case ErrorRefused:
        return "NetworkManager refused the request";
    default:
        return {};
    }
}

struct NmBackend::Impl {
    Impl(platform::Application& app, QDBusConnection bus, QString busName, DialNotify notify,
         DialHandleNotify handleNotify)
        : app(app), bus(std::move(bus)), busName(std::move(busName)), notify(std::move(notify)),
          handleNotify(std::move(handleNotify))
    {
    }

    // One dial as it is followed.
    struct Dial {
        std::uint64_t serial = 0;  // tells the dials apart
        bool following = false;    // notifications still go to the component
        bool replyPending = false; // ActivateConnection has not answered yet
        bool hangUpOnReply = false;
        bool secretsGiven = false; // the password was handed to NetworkManager
        bool agentRegistered = false;
        QString profilePath;
        QString activePath;
        std::uint32_t lastState = 0;
        std::vector<std::tuple<QString, std::uint32_t, std::uint32_t>> early; // signals before the reply
        std::string password;
        QString networkManager; // the unique bus name allowed to ask for secrets
    };

    std::vector<QDBusMessage> CallAll(const std::vector<QDBusMessage>& calls, int timeoutMs);
    QDBusMessage Call(const QDBusMessage& call, int timeoutMs = nm::QueryTimeoutMs)
    {
        return CallAll({call}, timeoutMs).front();
    }
    std::uint32_t Failed(const QDBusMessage& reply);
    std::uint32_t HandleOf(const QString& path);
    std::uint32_t ListProfiles(std::vector<std::pair<QString, QString>>& profiles);
    void Subscribe();
    void RegisterAgent();
    void EndFollowing();
    void Notify(std::optional<std::uint32_t> state, std::uint32_t error);
    void ActivationReplied(const QDBusMessage& reply);
    void StateChanged(const QString& path, std::uint32_t state, std::uint32_t reason);
    void SecretsAsked(const QDBusMessage& message);
    void SendDeactivate(const QString& activePath);

    platform::Application& app;
    QDBusConnection bus;
    QString busName;
    DialNotify notify;
    DialHandleNotify handleNotify;
    bool waitByEvents = false;
    bool subscribed = false;
    SignalRelay relay;
    SecretAgentObject agent;
    Dial dial;
    QString ownActivePath; // the active connection that this component started
    std::map<QString, std::uint32_t> handles;
    std::uint32_t nextHandle = 1;
    std::uint64_t dials = 0;
    struct Listed {
        QString type;
        QString ip4;
        QString ip6;
    };
    std::map<std::uint32_t, Listed> listed; // the last listing of active connections
    std::string refusal;                     // NetworkManager's text for the last other refusal
};

std::vector<QDBusMessage> NmBackend::Impl::CallAll(const std::vector<QDBusMessage>& calls, int timeoutMs)
{
    std::vector<QDBusMessage> replies;
    const std::int64_t deadline = platform::Application::tickCount() + timeoutMs;
    if (!waitByEvents) {
        // One after the other, all within the one time-out.
        for (const QDBusMessage& call : calls) {
            const std::int64_t left = deadline - platform::Application::tickCount();
            replies.push_back(left > 0 ? bus.call(call, QDBus::Block, static_cast<int>(left))
                                       : QDBusMessage::createError(QDBusError::NoReply, QStringLiteral("no reply")));
        }
        return replies;
    }
    // All calls go out at once; the wait processes events until every reply
    // is in, the time-out has passed or the application is closing.
    std::vector<QDBusPendingCall> pending;
    std::vector<std::unique_ptr<QDBusPendingCallWatcher>> watchers;
    std::size_t open = calls.size();
    for (const QDBusMessage& call : calls) {
        pending.push_back(bus.asyncCall(call, timeoutMs));
        watchers.push_back(std::make_unique<QDBusPendingCallWatcher>(pending.back()));
        QObject::connect(watchers.back().get(), &QDBusPendingCallWatcher::finished, &relay, [&open] { --open; });
    }
    while (open > 0 && !app.terminating()) {
        const std::int64_t left = deadline - platform::Application::tickCount();
        if (left <= 0)
            break;
        app.waitForEvents(static_cast<int>(left));
    }
    for (const QDBusPendingCall& call : pending) {
        replies.push_back(call.isFinished()
                              ? call.reply()
                              : QDBusMessage::createError(QDBusError::NoReply, QStringLiteral("no reply")));
    }
    return replies;
}

std::uint32_t NmBackend::Impl::Failed(const QDBusMessage& reply)
{
    const std::uint32_t code = CodeOfError(reply);
    if (code == nm::ErrorRefused)
        refusal = reply.errorMessage().toStdString();
    return code;
}

std::uint32_t NmBackend::Impl::HandleOf(const QString& path)
{
    auto [it, added] = handles.emplace(path, nextHandle);
    if (added)
        ++nextHandle;
    return it->second;
}

std::uint32_t NmBackend::Impl::ListProfiles(std::vector<std::pair<QString, QString>>& profiles)
{
    const QDBusMessage reply = Call(MethodCall(SettingsPath, SettingsInterface, QStringLiteral("ListConnections")));
    if (IsError(reply))
        return Failed(reply);
    std::vector<QDBusMessage> calls;
    const QList<QDBusObjectPath> paths = ObjectPaths(FirstArgument(reply));
    for (const QDBusObjectPath& path : paths)
        calls.push_back(MethodCall(path.path(), ProfileInterface, QStringLiteral("GetSettings")));
    const std::vector<QDBusMessage> settings = CallAll(calls, nm::QueryTimeoutMs);
    for (std::size_t i = 0; i < settings.size(); ++i) {
        // A profile removed in between is left out; silence is a failure.
        if (IsError(settings[i])) {
            if (CodeOfError(settings[i]) == nm::ErrorNoAnswer)
                return nm::ErrorNoAnswer;
            continue;
        }
        const QString id = Settings(FirstArgument(settings[i]))
                               .value(QStringLiteral("connection"))
                               .value(QStringLiteral("id"))
                               .toString();
        profiles.emplace_back(paths[static_cast<qsizetype>(i)].path(), id);
    }
    return 0;
}

void NmBackend::Impl::Subscribe()
{
    if (subscribed)
        return;
    relay.handler = [this](const QDBusMessage& message) {
        app.guarded([&] {
            const QVariantList arguments = message.arguments();
            if (arguments.size() >= 2)
                StateChanged(message.path(), arguments[0].toUInt(), arguments[1].toUInt());
        });
    };
    subscribed = bus.connect(NmService, QString(), ActiveInterface, QStringLiteral("StateChanged"), &relay,
                             SLOT(stateChanged(QDBusMessage)));
}

void NmBackend::Impl::RegisterAgent()
{
    // Only NetworkManager itself may ask the agent for the password.
    const QDBusMessage owner = Call([] {
        QDBusMessage message = QDBusMessage::createMethodCall(BusService, BusPath, BusService,
                                                              QStringLiteral("GetNameOwner"));
        message << NmService;
        return message;
    }());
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

void NmBackend::Impl::EndFollowing()
{
    if (dial.agentRegistered) {
        bus.asyncCall(MethodCall(AgentManagerPath, AgentManagerInterface, QStringLiteral("Unregister")));
        bus.unregisterObject(SecretAgentPath);
    }
    explicit_bzero(dial.password.data(), dial.password.size());
    dial.password.clear();
    dial.following = false;
    dial.agentRegistered = false;
    dial.early.clear();
}

void NmBackend::Impl::Notify(std::optional<std::uint32_t> state, std::uint32_t error)
{
    notify(state, error);
}

void NmBackend::Impl::ActivationReplied(const QDBusMessage& reply)
{
    dial.replyPending = false;
    if (!dial.following) {
        // Hung up before NetworkManager answered: the activation is ended
        // as soon as it is known.
        if (dial.hangUpOnReply && !IsError(reply))
            SendDeactivate(PathText(FirstArgument(reply)));
        return;
    }
    if (IsError(reply)) {
        // Refused before any state: an error without a status.
        const std::uint32_t code = Failed(reply);
        EndFollowing();
        Notify(std::nullopt, code);
        return;
    }
    dial.activePath = PathText(FirstArgument(reply));
    ownActivePath = dial.activePath;
    handleNotify(HandleOf(dial.activePath));
    Notify(ras::StateOpenPort, 0);
    if (dial.secretsGiven && dial.following)
        Notify(ras::StateAuthenticate, 0);
    auto early = std::move(dial.early);
    for (const auto& [path, state, reason] : early)
        StateChanged(path, state, reason);
    if (!dial.following)
        return;
    // Insurance against a state that was set before any signal could tell
    // it: the state as it is now (the signals keep their order with it).
    QDBusPendingCall call = bus.asyncCall(GetProperty(dial.activePath, ActiveInterface, QStringLiteral("State")),
                                          nm::QueryTimeoutMs);
    auto* watcher = new QDBusPendingCallWatcher(call, &relay);
    const QString path = dial.activePath;
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &relay, [this, watcher, path] {
        watcher->deleteLater();
        app.guarded([&] {
            const QDBusMessage reply = watcher->reply();
            if (!IsError(reply))
                StateChanged(path, PropertyValue(reply).toUInt(), 0);
        });
    });
}

void NmBackend::Impl::StateChanged(const QString& path, std::uint32_t state, std::uint32_t reason)
{
    if (!dial.following)
        return;
    if (dial.replyPending) {
        dial.early.emplace_back(path, state, reason);
        return;
    }
    // Only forward: a state older than one already told is stale.
    if (path != dial.activePath || state <= dial.lastState)
        return;
    dial.lastState = state;
    if (state == Activating) {
        Notify(ras::StateConnectDevice, 0);
    } else if (state == Activated) {
        const bool secretsGiven = dial.secretsGiven;
        EndFollowing();
        if (secretsGiven)
            Notify(ras::StateAuthenticated, 0);
        Notify(ras::StateConnected, 0);
    } else if (state == Deactivated) {
        // Ended: nothing is left for HangUp to end.
        EndFollowing();
        if (ownActivePath == path)
            ownActivePath.clear();
        Notify(StateDisconnected, nm::ReasonBase + reason);
    }
    // Deactivating carries no reason; Deactivated follows with it.
}

void NmBackend::Impl::SecretsAsked(const QDBusMessage& message)
{
    const QString member = message.member();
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
    const QVariantMap secrets = SecretsFor(setting, connection, hints, QString::fromLocal8Bit(dial.password.c_str()));
    if (secrets.isEmpty()) {
        noSecrets();
        return;
    }
    QDBusArgument reply;
    reply << SettingsMap{{setting, secrets}};
    bus.send(message.createReply(QVariant::fromValue(reply)));
    const bool first = !dial.secretsGiven;
    dial.secretsGiven = true;
    if (first && !dial.replyPending)
        Notify(ras::StateAuthenticate, 0);
}

void NmBackend::Impl::SendDeactivate(const QString& activePath)
{
    // The result is not waited for.
    bus.asyncCall(MethodCall(NmPath, NmInterface, QStringLiteral("DeactivateConnection"),
                             {QVariant::fromValue(QDBusObjectPath(activePath))}));
}

std::unique_ptr<NmBackend> NmBackend::Connect(platform::Application& app, DialNotify notify,
                                              DialHandleNotify handleNotify)
{
    static int connections = 0;
    const QString name = QStringLiteral("transfer-agent-dialup-%1").arg(++connections);
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SystemBus, name);
    bool present = false;
    if (bus.isConnected()) {
        // Asked of the bus, not of NetworkManager: a call to NetworkManager
        // itself could start it through the bus and wait for that.
        QDBusMessage probe = QDBusMessage::createMethodCall(BusService, BusPath, BusService,
                                                            QStringLiteral("NameHasOwner"));
        probe << NmService;
        const QDBusMessage reply = bus.call(probe, QDBus::Block, nm::ProbeTimeoutMs);
        present = !IsError(reply) && FirstArgument(reply).toBool();
    }
    if (!present) {
        QDBusConnection::disconnectFromBus(name);
        return nullptr;
    }
    auto backend = std::unique_ptr<NmBackend>(new NmBackend(
        std::make_unique<Impl>(app, bus, name, std::move(notify), std::move(handleNotify))));
    // Subscribed now, while waiting blocks anyway: the match rule is a call
    // to the bus.
    backend->d->Subscribe();
    return backend;
}

NmBackend::NmBackend(std::unique_ptr<Impl> impl)
    : d(std::move(impl))
{
}

NmBackend::~NmBackend()
{
    // Never hangs up; the agent leaves with the connection to the bus.
    d->EndFollowing();
    d->bus.disconnect(NmService, QString(), ActiveInterface, QStringLiteral("StateChanged"), &d->relay,
                      SLOT(stateChanged(QDBusMessage)));
    const QString name = d->busName;
    d.reset();
    QDBusConnection::disconnectFromBus(name);
}

void NmBackend::WaitByEvents()
{
    d->waitByEvents = true;
}

std::optional<std::uint32_t> NmBackend::ListEntries(std::vector<std::string>& names)
{
    std::vector<std::pair<QString, QString>> profiles;
    const std::uint32_t result = d->ListProfiles(profiles);
    for (const auto& profile : profiles)
        names.push_back(profile.second.toLocal8Bit().toStdString());
    return result;
}

std::optional<std::uint32_t> NmBackend::ListConnections(std::vector<ActiveConnection>& connections)
{
    d->listed.clear();
    const QDBusMessage reply = d->Call(GetProperty(NmPath, NmInterface, QStringLiteral("ActiveConnections")));
    if (IsError(reply))
        return d->Failed(reply);
    const QList<QDBusObjectPath> paths = ObjectPaths(PropertyValue(reply));
    std::vector<QDBusMessage> calls;
    for (const QDBusObjectPath& path : paths)
        calls.push_back(MethodCall(path.path(), PropertiesInterface, QStringLiteral("GetAll"), {ActiveInterface}));
    const std::vector<QDBusMessage> properties = d->CallAll(calls, nm::QueryTimeoutMs);
    for (std::size_t i = 0; i < properties.size(); ++i) {
        // A connection gone in between is left out; silence is a failure.
        if (IsError(properties[i])) {
            if (CodeOfError(properties[i]) == nm::ErrorNoAnswer)
                return nm::ErrorNoAnswer;
            continue;
        }
        const QVariantMap values = qdbus_cast<QVariantMap>(FirstArgument(properties[i]));
        if (values.value(QStringLiteral("State")).toUInt() != Activated)
            continue;
        const std::uint32_t handle = d->HandleOf(paths[static_cast<qsizetype>(i)].path());
        connections.push_back({handle, values.value(QStringLiteral("Id")).toString().toLocal8Bit().toStdString()});
        d->listed[handle] = {values.value(QStringLiteral("Type")).toString(),
                             PathText(values.value(QStringLiteral("Ip4Config"))),
                             PathText(values.value(QStringLiteral("Ip6Config")))};
    }
    return 0;
}

std::uint32_t NmBackend::QueryAddress(std::uint32_t handle, std::string& address)
{
    const auto it = d->listed.find(handle);
    if (it == d->listed.end() || !IsDialUpKind(it->second.type))
        return 0;
    const std::pair<QString, QString> configs[] = {
        {it->second.ip4, QStringLiteral("org.freedesktop.NetworkManager.IP4Config")},
        {it->second.ip6, QStringLiteral("org.freedesktop.NetworkManager.IP6Config")},
    };
    for (const auto& [path, interface] : configs) {
        if (path.isEmpty() || path == QLatin1String("/"))
            continue;
        const QDBusMessage reply = d->Call(GetProperty(path, interface, QStringLiteral("AddressData")));
        if (IsError(reply))
            return d->Failed(reply);
        const QList<QVariantMap> addresses = qdbus_cast<QList<QVariantMap>>(PropertyValue(reply));
        for (const QVariantMap& entry : addresses) {
            const QString text = entry.value(QStringLiteral("address")).toString();
            if (!text.isEmpty()) {
                address = text.toStdString();
                return 0;
            }
        }
    }
    return 0;
}

DialStart NmBackend::StartDial(const std::string& entry, const std::string& /*user*/, const std::string& password,
                               std::uint32_t& /*handle*/)
{
    // A new dial stops following the one before; that one is not ended.
    d->EndFollowing();
    d->dial = Impl::Dial{};
    d->dial.serial = ++d->dials;

    std::vector<std::pair<QString, QString>> profiles;
    if (const std::uint32_t result = d->ListProfiles(profiles))
        return {result, false};
    // The name as the component accepted it: exactly, else in other letter
    // case.
    const QString wanted = QString::fromLocal8Bit(entry.c_str());
    auto profile = std::find_if(profiles.begin(), profiles.end(), [&](const auto& p) { return p.second == wanted; });
    if (profile == profiles.end()) {
        profile = std::find_if(profiles.begin(), profiles.end(), [&](const auto& p) {
            return p.second.compare(wanted, Qt::CaseInsensitive) == 0;
        });
    }
    if (profile == profiles.end())
        return {nm::ErrorUnknownProfile, false};

    d->dial.profilePath = profile->first;
    d->dial.following = true;
    d->dial.replyPending = true;
    if (!password.empty()) {
        d->dial.password = password;
        d->RegisterAgent();
    }

    // Bounded by the component's TimeOut, not by the call: an activation
    // may wait for the user's authorisation.
    const QDBusPendingCall call = d->bus.asyncCall(
        MethodCall(NmPath, NmInterface, QStringLiteral("ActivateConnection"),
                   {QVariant::fromValue(QDBusObjectPath(d->dial.profilePath)),
                    QVariant::fromValue(QDBusObjectPath(QStringLiteral("/"))),
                    QVariant::fromValue(QDBusObjectPath(QStringLiteral("/")))}),
        INT_MAX);
    auto* watcher = new QDBusPendingCallWatcher(call, &d->relay);
    Impl* impl = d.get();
    const std::uint64_t serial = d->dial.serial;
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &d->relay, [impl, watcher, serial] {
        watcher->deleteLater();
        // A reply for a dial that a newer one replaced is dropped.
        if (impl->dial.serial != serial)
            return;
        impl->app.guarded([&] { impl->ActivationReplied(watcher->reply()); });
    });
    return {0, true};
}

void NmBackend::HangUp(std::uint32_t /*handle*/)
{
    // Only what this component started is ended.
    if (d->dial.replyPending)
        d->dial.hangUpOnReply = true;
    d->EndFollowing();
    if (!d->ownActivePath.isEmpty()) {
        d->SendDeactivate(d->ownActivePath);
        d->ownActivePath.clear();
    }
}

ERASError NmBackend::Error(std::uint32_t code)
{
    std::string text = nm::ErrorText(code);
    if (code == nm::ErrorRefused && !d->refusal.empty())
        text += ": " + d->refusal;
    return ERASError(code, text);
}

} // namespace dialup

#include "nm_backend.moc"
