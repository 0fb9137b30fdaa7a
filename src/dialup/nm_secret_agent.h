#pragma once

// The D-Bus object that answers NetworkManager's requests for the job's password while a dial runs.
//
// Why a secret agent and not the profile: see nm_backend.h. The agent's
// registration for one dial and its answers (NmBackend::Impl::RegisterAgent,
// UnregisterAgent, SecretsAsked) are in nm_secret_agent.cpp.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QString>

#include <functional>

namespace dialup::nm {

// The object that NetworkManager calls for secrets while a dial runs.
class SecretAgentObject : public QDBusVirtualObject {
public:
    std::function<void(const QDBusMessage&)> handler;

    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override;
    QString introspect(const QString&) const override;
};

} // namespace dialup::nm
