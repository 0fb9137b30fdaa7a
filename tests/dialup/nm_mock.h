#pragma once

// NetworkManager for the dial-up tests: Debian's python3-dbusmock with its
// NetworkManager template and the additions of nm_dialup_mock.py, on a
// private system bus (a dbus-daemon with the tests' own configuration).
//
// The bus is started once per test process, on first use, and stopped when
// the tests end; its address is put into DBUS_SYSTEM_BUS_ADDRESS before
// anything of the process talks D-Bus (the D-Bus library reads it once).
// Each NmMock starts a mock of its own on that bus and stops it again.

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <string>
#include <vector>

namespace dialuptest {

// The private system bus: its address (unix:path=...), started on first use.
QString PrivateSystemBusAddress();
// Whether anyone asked the private bus to start NetworkManager (it can be
// started through the bus, and never comes).
bool NetworkManagerStartRequested();

class NmMock {
public:
    NmMock();
    ~NmMock();
    NmMock(const NmMock&) = delete;
    NmMock& operator=(const NmMock&) = delete;

    // A stored profile of that type ("vpn", "pppoe", "802-3-ethernet", ...).
    void AddProfile(const std::string& id, const std::string& type);
    // A profile and its active connection in state Activated, with that
    // IPv4 address (none when empty).
    void AddUpConnection(const std::string& id, const std::string& type, const std::string& address);
    // What an activation of the profile plays (nm_dialup_mock.py, PLAN).
    void SetActivationPlan(const std::string& id, const std::string& plan);
    // What the component asked of NetworkManager, one line per request.
    std::vector<std::string> Record();
    // Waits (polling, up to 10 s) until the record equals expected, and
    // returns the record as it then is.
    std::vector<std::string> WaitForRecord(const std::vector<std::string>& expected);
    // The stored profile, secrets included, as text.
    std::string ProfileText(const std::string& id);
    // Asks every registered secret agent for the secrets of the profile,
    // as a client that is not NetworkManager; the D-Bus error names of the
    // answers ("" for an answer with secrets).
    std::vector<std::string> AskAgentsAsStranger(const std::string& id);

private:
    QString Call(const QString& method, const QVariantList& arguments);

    QTemporaryDir dir_;
    QProcess process_;
    QString connectionName_;
    std::unique_ptr<QDBusConnection> control_;
};

} // namespace dialuptest
