#include "dialup/nm_backend_impl.h"
#include "dialup/nm_dbus.h"
#include "dialup/ras_abi.h"

#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>

#include <string.h> // explicit_bzero

namespace dialup {

using namespace nm;

namespace {

// The connection state that RAS reports when a connection ends; it has no
// status text.
constexpr std::uint32_t StateDisconnected = 0x2001;

} // namespace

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

void NmBackend::Impl::EndFollowing()
{
    UnregisterAgent();
    explicit_bzero(dial.password.data(), dial.password.size());
    dial.password.clear();
    dial.following = false;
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

void NmBackend::Impl::SendDeactivate(const QString& activePath)
{
    // The result is not waited for.
    bus.asyncCall(MethodCall(NmPath, NmInterface, QStringLiteral("DeactivateConnection"),
                             {QVariant::fromValue(QDBusObjectPath(activePath))}));
}

} // namespace dialup
