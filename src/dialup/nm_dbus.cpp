/*
 * Builds the D-Bus messages for NetworkManager and the bus daemon, unpacks values from the
 * replies, and turns failures into result codes and texts. Nothing here sends a message or keeps
 * changing state: a caller sends what is built here, tests the reply with IsError, and then reads
 * it or passes it to CodeOfError. ErrorText words those codes, and also the deactivation reasons
 * that share the same number space.
 */
#include "dialup/nm_dbus.h"

#include "dialup/nm_backend.h"

#include <QDBusArgument>
#include <QDBusVariant>
#include <QStringList>

#include <string>

namespace dialup::nm {

namespace {

const QString BusService = QStringLiteral("org.freedesktop.DBus");
const QString BusPath = QStringLiteral("/org/freedesktop/DBus");

} // namespace

QDBusMessage MethodCall(const QString& path, const QString& interface, const QString& method,
                        const QVariantList& arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(NmService, path, interface, method);
    message.setArguments(arguments);
    return message;
}

// The daemon is the addressee and NetworkManager's name is only the argument, so an answer comes
// even when nobody owns that name.
QDBusMessage BusNameQuery(const QString& method)
{
    QDBusMessage message = QDBusMessage::createMethodCall(BusService, BusPath, BusService, method);
    message << NmService;
    return message;
}

QDBusMessage GetProperty(const QString& path, const QString& interface, const QString& name)
{
    return MethodCall(path, PropertiesInterface, QStringLiteral("Get"), {interface, name});
}

// Anything but a proper reply counts as a failure, including an invalid, default-constructed
// message.
bool IsError(const QDBusMessage& reply)
{
    return reply.type() != QDBusMessage::ReplyMessage;
}

QVariant FirstArgument(const QDBusMessage& reply)
{
    // constFirst needs a non-empty list, so a reply without arguments gives an invalid QVariant
    // instead.
    return reply.arguments().isEmpty() ? QVariant() : reply.arguments().constFirst();
}

// The value of a Properties.Get reply.
QVariant PropertyValue(const QDBusMessage& reply)
{
    // Properties.Get wraps its value in a D-Bus variant, and this removes that one layer. An
    // argument of another type, such as an error's text, ends as an invalid QVariant.
    return qvariant_cast<QDBusVariant>(FirstArgument(reply)).variant();
}

QList<QDBusObjectPath> ObjectPaths(const QVariant& value)
{
    // qdbus_cast takes both a list that is already converted and one still held in a
    // QDBusArgument.
    return qdbus_cast<QList<QDBusObjectPath>>(value);
}

SettingsMap Settings(const QVariant& value)
{
    SettingsMap settings;
    // A nested map arrives as a QDBusArgument still to be read out; the check keeps other values
    // from being streamed.
    if (value.canConvert<QDBusArgument>())
        qvariant_cast<QDBusArgument>(value) >> settings;
    return settings;
}

QString PathText(const QVariant& value)
{
    return qvariant_cast<QDBusObjectPath>(value).path();
}

// Only the error's name decides, by exact match; its message text is not read. Call it on failed
// replies only, because a successful one has no error name and would come out as ErrorRefused.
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
    // Besides time-outs, this covers a NetworkManager that is not running (ServiceUnknown,
    // NameHasNoOwner) and a lost bus connection.
    static const QStringList noAnswer = {
        QStringLiteral("org.freedesktop.DBus.Error.NoReply"),
        QStringLiteral("org.freedesktop.DBus.Error.Timeout"),
        QStringLiteral("org.freedesktop.DBus.Error.TimedOut"),
        QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown"),
        QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner"),
        QStringLiteral("org.freedesktop.DBus.Error.Disconnected"),
    };
    if (notAuthorized.contains(name))
        return ErrorNotAuthorized;
    if (unknownProfile.contains(name))
        return ErrorUnknownProfile;
    if (noAnswer.contains(name))
        return ErrorNoAnswer;
    return ErrorRefused;
}

namespace {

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

std::string ErrorText(std::uint32_t code)
{
    // Codes from ReasonBase up to, but not including, ErrorNotAuthorized carry a reason as an
    // offset: ReasonBase + 6 gives reason 6, "The connection attempt timed out". The lower bound
    // also keeps the subtraction from wrapping.
    if (code >= ReasonBase && code < ErrorNotAuthorized) {
        const std::uint32_t reason = code - ReasonBase;
        for (const ReasonText& entry : ReasonTexts) {
            if (entry.reason == reason)
                return entry.text;
        }
        // Reasons missing from the table, those above 14, still show their number.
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

} // namespace dialup::nm
