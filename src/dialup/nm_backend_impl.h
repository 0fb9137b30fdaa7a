#pragma once

// NmBackend::Impl: the back-end's private state, shared by the files that make up the back-end.
//
// nm_backend.cpp holds the public operations and the queries,
// nm_activation.cpp follows a dial (the activation's reply, StateChanged,
// the notifications, the deactivation), nm_secret_agent.cpp registers the
// secret agent and answers NetworkManager's requests for secrets. Not for
// use outside src/dialup.

#include "dialup/nm_backend.h"
#include "dialup/nm_secret_agent.h"
#include "platform/application.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace dialup {

namespace nm {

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

} // namespace nm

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
    void UnregisterAgent();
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
    nm::SignalRelay relay;
    nm::SecretAgentObject agent;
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

} // namespace dialup
