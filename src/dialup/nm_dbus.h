#pragma once

// NetworkManager's D-Bus names and the small helpers that build the back-end's calls and read the replies.
//
// Also the mapping of an error reply onto the back-end's result codes
// (nm_backend.h); the texts of those codes are in nm_dbus.cpp. Not for use
// outside src/dialup.

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>

#include <cstdint>

namespace dialup::nm {

inline const QString NmService = QStringLiteral("org.freedesktop.NetworkManager");
inline const QString NmPath = QStringLiteral("/org/freedesktop/NetworkManager");
inline const QString NmInterface = QStringLiteral("org.freedesktop.NetworkManager");
inline const QString SettingsPath = QStringLiteral("/org/freedesktop/NetworkManager/Settings");
inline const QString SettingsInterface = QStringLiteral("org.freedesktop.NetworkManager.Settings");
inline const QString ProfileInterface = QStringLiteral("org.freedesktop.NetworkManager.Settings.Connection");
inline const QString ActiveInterface = QStringLiteral("org.freedesktop.NetworkManager.Connection.Active");
inline const QString AgentManagerPath = QStringLiteral("/org/freedesktop/NetworkManager/AgentManager");
inline const QString AgentManagerInterface = QStringLiteral("org.freedesktop.NetworkManager.AgentManager");
inline const QString SecretAgentPath = QStringLiteral("/org/freedesktop/NetworkManager/SecretAgent");
inline const QString SecretAgentInterface = QStringLiteral("org.freedesktop.NetworkManager.SecretAgent");
inline const QString PropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

// NMActiveConnectionState
constexpr std::uint32_t Activating = 1;
constexpr std::uint32_t Activated = 2;
constexpr std::uint32_t Deactivated = 4;

using SettingsMap = QMap<QString, QVariantMap>;

// A method call to NetworkManager.
QDBusMessage MethodCall(const QString& path, const QString& interface, const QString& method,
                        const QVariantList& arguments = {});
// A question to the bus itself about NetworkManager's name (NameHasOwner,
// GetNameOwner): it never starts NetworkManager.
QDBusMessage BusNameQuery(const QString& method);
// A call of Properties.Get on one of NetworkManager's objects.
QDBusMessage GetProperty(const QString& path, const QString& interface, const QString& name);
// An error, or no reply within the time-out.
bool IsError(const QDBusMessage& reply);
QVariant FirstArgument(const QDBusMessage& reply);
// The value of a Properties.Get reply.
QVariant PropertyValue(const QDBusMessage& reply);
QList<QDBusObjectPath> ObjectPaths(const QVariant& value);
// A connection profile's settings (a{sa{sv}}); empty when the value is none.
SettingsMap Settings(const QVariant& value);
QString PathText(const QVariant& value);

// The back-end's result code for an error reply.
std::uint32_t CodeOfError(const QDBusMessage& reply);

} // namespace dialup::nm
