/*
 * Runs a private D-Bus daemon and, on it, a Python process that plays NetworkManager, and steers
 * that process from the tests through blocking D-Bus calls. One test environment object owns the
 * daemon and starts it when its address is first asked for. Building a mock asks for that address,
 * launches the Python process against it, waits until the service name is taken and then loads the
 * project's own additions. After that, nearly every method is a thin wrapper that sends one
 * request through a shared helper, where a failed call becomes an exception. Asking the secret
 * agents is the exception: it addresses them directly and has to keep this process's event loop
 * running meanwhile.
 */
#include "nm_mock.h"

#include "support/ftp_servers.h"

#include <gtest/gtest.h>

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDir>
#include <QFile>
#include <QTest>
#include <QThread>
#include <QVariantMap>

#include <stdexcept>

namespace dialuptest {

namespace {

const QString MockService = QStringLiteral("org.freedesktop.NetworkManager");

// A file that cannot be opened gives an empty string, not an error: the text is appended to
// messages of failures that are already being reported.
std::string FileText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll().toStdString();
}

void WriteText(const QString& path, const QString& text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write " + path.toStdString());
    file.write(text.toUtf8());
}

// The bus of the whole test process, stopped when the tests end.
class PrivateSystemBus : public ::testing::Environment {
public:
    QString address()
    {
        if (!daemon_)
            Start();
        return address_;
    }

    // Dereferences dir_, so the bus must have been started before.
    QString startMark() const { return dir_->filePath(QStringLiteral("networkmanager-started")); }

    // Also runs when no test used the bus, in which case daemon_ is still null. The daemon goes
    // before the folder, because its socket and configuration live there.
    void TearDown() override
    {
        if (daemon_) {
            daemon_->terminate();
            if (!daemon_->waitForFinished(5000))
                daemon_->kill();
            daemon_->waitForFinished(5000);
            daemon_.reset();
        }
        dir_.reset();
    }

private:
    // The service file and the configuration are written before the daemon is launched, which
    // reads them as it starts.
    void Start()
    {
        dir_ = std::make_unique<QTemporaryDir>();
        if (!dir_->isValid())
            throw std::runtime_error("no temporary folder for the bus");
        // NetworkManager can be started through this bus, but never comes;
        // a start leaves a mark. A component that called it instead of
        // asking the bus whether it is there would start it and wait.
        QDir(dir_->path()).mkpath(QStringLiteral("services"));
        WriteText(dir_->filePath(QStringLiteral("services/org.freedesktop.NetworkManager.service")),
                  QStringLiteral("[D-BUS Service]\nName=org.freedesktop.NetworkManager\n"
                                 "Exec=/bin/sh -c 'touch %1; exec sleep 60'\n")
                      .arg(startMark()));
        // The open policy lets an ordinary test process own the NetworkManager name and lets
        // clients send to one another. Both paths go into one arg() call, which fills %1 and %2
        // together, so a percent sign in the first path is not taken for a placeholder.
        WriteText(dir_->filePath(QStringLiteral("bus.conf")),
                  QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                 "<busconfig>\n"
                                 "  <listen>unix:path=%1</listen>\n"
                                 "  <auth>EXTERNAL</auth>\n"
                                 "  <servicedir>%2</servicedir>\n"
                                 "  <policy context=\"default\">\n"
                                 "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                                 "    <allow eavesdrop=\"true\"/>\n"
                                 "    <allow own=\"*\"/>\n"
                                 "  </policy>\n"
                                 "</busconfig>\n")
                      .arg(dir_->filePath(QStringLiteral("system_bus_socket")),
                           dir_->filePath(QStringLiteral("services"))));
        // With --nofork the daemon stays this process's child, so TearDown() can end it. The
        // address comes on standard output, while errors go to a file that can be quoted when no
        // address arrives.
        daemon_ = std::make_unique<QProcess>();
        daemon_->setProgram(QStringLiteral("dbus-daemon"));
        daemon_->setArguments({QStringLiteral("--config-file=") + dir_->filePath(QStringLiteral("bus.conf")),
                               QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        daemon_->setStandardErrorFile(dir_->filePath(QStringLiteral("daemon.err")));
        daemon_->start();
        if (!daemon_->waitForStarted(10000))
            throw std::runtime_error("dbus-daemon does not start (is the package dbus installed?)");
        // Output may arrive in pieces, so this waits for a whole line; each wait for more output
        // may last 10 seconds.
        while (!daemon_->canReadLine()) {
            if (!daemon_->waitForReadyRead(10000))
                throw std::runtime_error("dbus-daemon gives no address: "
                                         + FileText(dir_->filePath(QStringLiteral("daemon.err"))));
        }
        address_ = QString::fromUtf8(daemon_->readLine()).trimmed();
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", address_.toUtf8());
    }

    std::unique_ptr<QTemporaryDir> dir_;
    // Null until the first use of the bus, which is what address() and TearDown() go by.
    std::unique_ptr<QProcess> daemon_;
    QString address_;
};

// GoogleTest takes ownership of the environment and deletes it; this pointer is only for access.
// Registering it during static initialization puts it in place before the tests run.
PrivateSystemBus* const TheBus =
    static_cast<PrivateSystemBus*>(::testing::AddGlobalTestEnvironment(new PrivateSystemBus));

} // namespace

QString PrivateSystemBusAddress()
{
    return TheBus->address();
}

bool NetworkManagerStartRequested()
{
    // Starts the bus if need be, so that the folder startMark() refers to exists.
    TheBus->address();
    return QFile::exists(TheBus->startMark());
}

NmMock::NmMock()
{
    if (!dir_.isValid())
        throw std::runtime_error("no temporary folder for the mock");
    const QString address = PrivateSystemBusAddress();
    // The --system option below makes the mock use the system bus, and this variable turns that
    // into the private one.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), address);
    process_.setProcessEnvironment(environment);
    process_.setProgram(QString::fromLatin1(testsupport::kSystemPython));
    process_.setArguments({QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--system"),
                           QStringLiteral("-t"), QStringLiteral("networkmanager"), QStringLiteral("-l"),
                           dir_.filePath(QStringLiteral("mock.log"))});
    process_.setStandardOutputFile(dir_.filePath(QStringLiteral("mock.out")));
    process_.setStandardErrorFile(dir_.filePath(QStringLiteral("mock.err")));
    process_.start();
    if (!process_.waitForStarted(10000))
        throw std::runtime_error("python3 does not start");

    // Qt hands back the existing connection when a name is reused, so each mock gets a new one:
    // nm-mock-control-1, then nm-mock-control-2.
    static int connections = 0;
    connectionName_ = QStringLiteral("nm-mock-control-%1").arg(++connections);
    control_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, connectionName_));
    if (!control_->isConnected())
        throw std::runtime_error("cannot reach the private bus");
    // A running Python process has not necessarily claimed its name yet. Calling too early would
    // make the bus launch the placeholder service from Start() instead, so this only asks who is
    // registered, up to 300 times 50 ms, about 15 seconds.
    for (int i = 0; !control_->interface()->isServiceRegistered(MockService); ++i) {
        if (i == 300 || process_.state() == QProcess::NotRunning)
            throw std::runtime_error("the NetworkManager mock does not start (is python3-dbusmock installed?): "
                                     + FileText(dir_.filePath(QStringLiteral("mock.err"))));
        QThread::msleep(50);
    }
    // Loads the methods that the wrappers below call, so it must come before any of them.
    Call(QStringLiteral("AddTemplate"),
         {QStringLiteral(AGENT_TESTS_DIR "/dialup/nm_dialup_mock.py"), QVariantMap()});
}

NmMock::~NmMock()
{
    // The connection closes only when its last reference is gone, so the own copy is dropped
    // before the name is released. Waiting for the process to end frees the service name for the
    // next mock.
    control_.reset();
    QDBusConnection::disconnectFromBus(connectionName_);
    process_.terminate();
    if (!process_.waitForFinished(5000))
        process_.kill();
    process_.waitForFinished(5000);
}

// Blocks for up to 10 seconds without running the event loop. A reply without values gives an
// empty string, and a string list is joined with line feeds: "register" and "unregister" become
// "register\nunregister".
QString NmMock::Call(const QString& method, const QVariantList& arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(MockService, QStringLiteral("/org/freedesktop"),
                                                       QStringLiteral("org.freedesktop.DBus.Mock"), method);
    call.setArguments(arguments);
    const QDBusMessage reply = control_->call(call, QDBus::Block, 10000);
    if (reply.type() != QDBusMessage::ReplyMessage)
        throw std::runtime_error("mock " + method.toStdString() + ": " + reply.errorMessage().toStdString() + "\n"
                                 + FileText(dir_.filePath(QStringLiteral("mock.err"))));
    if (reply.arguments().isEmpty())
        return {};
    const QVariant value = reply.arguments().constFirst();
    return value.typeId() == QMetaType::QStringList ? value.toStringList().join(QLatin1Char('\n')) : value.toString();
}

void NmMock::AddProfile(const std::string& id, const std::string& type)
{
    Call(QStringLiteral("AddDialupProfile"), {QString::fromStdString(id), QString::fromStdString(type)});
}

void NmMock::AddUpConnection(const std::string& id, const std::string& type, const std::string& address)
{
    Call(QStringLiteral("AddUpConnection"),
         {QString::fromStdString(id), QString::fromStdString(type), QString::fromStdString(address)});
}

void NmMock::SetActivationPlan(const std::string& id, const std::string& plan)
{
    Call(QStringLiteral("SetActivationPlan"), {QString::fromStdString(id), QString::fromStdString(plan)});
}

std::vector<std::string> NmMock::Record()
{
    std::vector<std::string> lines;
    const QString text = Call(QStringLiteral("GetDialRecord"), {});
    // Splitting an empty text would give one empty line, and a record without requests would not
    // equal an empty list.
    if (text.isEmpty())
        return lines;
    for (const QString& line : text.split(QLatin1Char('\n')))
        lines.push_back(line.toStdString());
    return lines;
}

// Only exact equality, order included, ends the wait early; a surplus request uses up all 200
// rounds. qWait() runs the event loop, so D-Bus work of the component in this process can go on
// between the polls.
std::vector<std::string> NmMock::WaitForRecord(const std::vector<std::string>& expected)
{
    std::vector<std::string> record = Record();
    for (int i = 0; i < 200 && record != expected; ++i) {
        QTest::qWait(50);
        record = Record();
    }
    return record;
}

// Here id is the D-Bus object path of the profile, not its display name as in the other methods.
// The request comes from the control connection, which does not own the NetworkManager name.
std::vector<std::string> NmMock::AskAgentsAsStranger(const std::string& id)
{
    std::vector<std::string> answers;
    const QString agents = Call(QStringLiteral("GetAgents"), {});
    for (const QString& agent : agents.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        QDBusMessage call = QDBusMessage::createMethodCall(agent, QStringLiteral("/org/freedesktop/NetworkManager/SecretAgent"),
                                                           QStringLiteral("org.freedesktop.NetworkManager.SecretAgent"),
                                                           QStringLiteral("GetSecrets"));
        call.setArguments({QVariantMap(), QVariant::fromValue(QDBusObjectPath(QString::fromStdString(id))),
                           QStringLiteral("vpn"), QStringList(), 0u});
        // The agent answers from the event loop of this process.
        QDBusPendingCall pending = control_->asyncCall(call, 10000);
        // A blocking call would stall the very loop that has to produce the answer, so the call is
        // asynchronous and polled for about 10 seconds, the same as its own timeout.
        for (int i = 0; i < 200 && !pending.isFinished(); ++i)
            QTest::qWait(50);
        const QDBusMessage reply = pending.reply();
        answers.push_back(reply.type() == QDBusMessage::ErrorMessage ? reply.errorName().toStdString() : "");
    }
    return answers;
}

// Tests compare this text from before and after a dial, so a password saved into the profile would
// show up as a difference.
std::string NmMock::ProfileText(const std::string& id)
{
    return Call(QStringLiteral("ProfileText"), {QString::fromStdString(id)}).toStdString();
}

} // namespace dialuptest
