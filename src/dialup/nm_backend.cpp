#include "dialup/nm_backend.h"

#include "dialup/nm_backend_impl.h"
#include "dialup/nm_dbus.h"
#include "platform/application.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <algorithm>
#include <climits>

namespace dialup {

using namespace nm;

namespace {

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

} // namespace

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
        const QDBusMessage reply =
            bus.call(BusNameQuery(QStringLiteral("NameHasOwner")), QDBus::Block, nm::ProbeTimeoutMs);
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
