/*
 * Finds, dials and hangs up a dial-up connection through a back-end that is chosen at the first
 * call needing it. Dial starts the attempt and then handles messages in a loop; the back-end's
 * notifications arrive there and set Connected and LastError, which the loop tests between sleeps.
 * State is kept in Impl, shared by the public methods and the back-end's callbacks. A dial made
 * here is marked by OwnDial, so HangUp leaves a connection that was already up alone.
 */
#include "dialup/ag_ras.h"

#include "dialup/dial_backend.h"
#include "dialup/ras_abi.h"
#include "dialup/ras_fields.h"
#include "dialup/ras_library.h"
#include "dialup/time_counter.h"
#include "platform/application.h"
#include "platform/message_box.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QString>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <thread>

namespace dialup {

namespace {

using ras::FieldText;

constexpr const char* LibraryFileName = "rasapi32.dll";

// Gives an empty text when the function cannot be found, and a numbered one when the function
// itself fails: code 691 becomes "RAS error no 691".
std::string ErrorText(std::uint32_t code)
{
    // The library is loaded for this purpose alone.
    RasLibrary library(LibraryFileName);
    auto getErrorString = library.lookup<ras::RasGetErrorStringA>("RasGetErrorStringA");
    if (!getErrorString)
        return {};
    char buffer[256] = {};
    if (getErrorString(code, buffer, sizeof buffer) != 0)
        return "RAS error no " + std::to_string(code);
    // The length passed leaves out the last of the 256 bytes, which the call was free to fill.
    return FieldText(buffer, sizeof buffer - 1);
}

struct StatusEntry {
    std::uint32_t state;
    std::uint32_t stringNumber;
    const char* builtIn;
};

// Several states may share one string: the three device states all read as "Dialing...". A state
// without a row gets an empty status text.
constexpr StatusEntry StatusTable[] = {
    {ras::StateOpenPort, 120, "Initializing..."},
    {ras::StateConnectDevice, 122, "Dialing..."},
    {ras::StateDeviceConnected, 122, "Dialing..."},
    {ras::StateAllDevicesConnected, 122, "Dialing..."},
    {ras::StateAuthenticate, 124, "Verifying user name and password"},
    {ras::StateStartAuthentication, 124, "Verifying user name and password"},
    {ras::StateAuthenticated, 131, "User name and password verified"},
    {ras::StateLogonNetwork, 128, "Logging on to Network"},
    {ras::StateConnected, 129, "Successfully connected"},
};

} // namespace

ERASError::ERASError(std::uint32_t code)
    : std::runtime_error(ErrorText(code)), ErrorCode(code)
{
}

struct TagRas::Impl {
    Impl(TagRas& owner, platform::Application& app, std::string libraryName)
        : owner(owner), app(app), libraryName(std::move(libraryName)) {}

    // The back-end, chosen at the first operation that needs it: the
    // library search and the system bus are left alone by a job that never
    // asks the component anything.
    DialBackend& Backend()
    {
        if (!backend)
            Start();
        // Start sets backend before it lists the entries, so a call arriving here during that
        // listing does not start a second one.
        return *backend;
    }
    void Start();
    // RefreshEntries on the started back-end.
    const std::vector<std::string>& Refresh();

    // The handler of every dial notification: status event, Connected, LastError.
    void DialNotification(std::optional<std::uint32_t> state, std::uint32_t error);
    // MinimizeDialog: minimises the first dialog window after a dial.
    void MinimizeDialog();

    TagRas& owner;
    platform::Application& app;
    std::string libraryName;
    // Filled from three sides: a connection found by IsConnected, StartDial, and the back-end's
    // handle callback.
    std::uint32_t ConnHandle = ras::NoHandle;
    bool Connected = false;
    // Set once Dial is about to start an attempt, cleared when it finds nothing to dial. HangUp
    // relies on it.
    bool OwnDial = false;
    std::uint32_t LastError = 0;
    std::unique_ptr<TTimeCounter> counter;
    std::vector<std::string> EntryNames;
    std::string Service;
    std::unique_ptr<DialBackend> backend;
};

TagRas::TagRas(platform::Application& app, const std::string& libraryName)
    : d(std::make_unique<Impl>(*this, app, libraryName))
{
    d->ConnHandle = ras::NoHandle;
    d->Connected = false;
    d->counter = std::make_unique<TTimeCounter>();
    // Writes into the counter, so the counter has to exist by now.
    SetTimeOut(120);
    MinimizeAtConnect = false;
    // While this is true, only a connection bearing the Service name counts as connected; false
    // lets IsConnected accept others that have an address.
    ForceService = true;
}

void TagRas::Impl::Start()
{
    backend = ChooseDialBackend(
        app, libraryName,
        [this](std::optional<std::uint32_t> state, std::uint32_t error) {
            try {
                DialNotification(state, error);
            } catch (...) {
                // Leaves through the message loop that dispatched the
                // notification: a dial's wait rethrows it, the main loop
                // hands it to the application's exception hook.
                app.raiseThroughPump(std::current_exception());
            }
        },
        [this](std::uint32_t handle) { ConnHandle = handle; });
    // Only an exception undoes the start. A listing that returns an error code keeps the back-end,
    // with the code in LastError and an empty list.
    try {
        Refresh();
    } catch (...) {
        // The next call starts afresh.
        backend.reset();
        throw;
    }
    backend->WaitByEvents();
}

// The back-end goes first because its callbacks reach into the other members.
TagRas::~TagRas()
{
    // Never hangs up: a connection outlives the component.
    d->backend.reset();
    d->EntryNames.clear();
    d->counter.reset();
}

// Accepts only the name of an existing entry. With no entries, or while connected, the call
// changes nothing and the former service stays; an unknown name shows a box and clears it.
void TagRas::SetService(const std::string& value)
{
    if (value.empty()) {
        d->Service.clear();
        return;
    }
    if (!HasEntries() || d->Connected)
        return;
    // Decoded from the local 8-bit encoding so that ignoring case also works for letters outside
    // ASCII.
    const QString wanted = QString::fromLocal8Bit(value.c_str());
    // Read anew rather than taken from the stored list, so an entry created since the last listing
    // is found.
    const auto& names = RefreshEntries();
    const bool found = std::any_of(names.begin(), names.end(), [&](const std::string& name) {
        return QString::fromLocal8Bit(name.c_str()).compare(wanted, Qt::CaseInsensitive) == 0;
    });
    if (found) {
        d->Service = value;
        return;
    }
    platform::ShowMessageBox("Wrong Dial-up setting: \"" + value + "\" does not exists!",
                             platform::MessageBoxKind::Error, platform::MessageBoxButton::Ok);
    d->Service.clear();
}

const std::string& TagRas::Service() const
{
    return d->Service;
}

int TagRas::TimeOut() const
{
    return d->counter->Seconds;
}

void TagRas::SetTimeOut(int seconds)
{
    d->counter->Seconds = seconds;
}

const std::vector<std::string>& TagRas::RefreshEntries()
{
    d->Backend();
    return d->Refresh();
}

// The returned reference is to the member list, so its contents change with the next refresh. The
// list is emptied first, so no old names survive a listing that throws.
const std::vector<std::string>& TagRas::Impl::Refresh()
{
    EntryNames.clear();
    std::vector<std::string> names;
    const auto result = backend->ListEntries(names);
    // No result means there is no code to record: LastError keeps its former value.
    if (!result)
        return EntryNames;
    LastError = *result;
    // A failed listing leaves the list empty.
    if (LastError == 0)
        EntryNames = std::move(names);
    return EntryNames;
}

// Although const, this may start the back-end, and with it the first listing.
bool TagRas::HasEntries() const
{
    d->Backend();
    return !d->EntryNames.empty();
}

// Looks for a connection by the service's name first, then, if allowed, for one with an address. A
// match stores its handle in ConnHandle; a back-end error is thrown, not reported as false.
bool TagRas::IsConnected()
{
    std::vector<ActiveConnection> connections;
    const auto result = d->Backend().ListConnections(connections);
    if (!result)
        return false;
    // A successful listing stores 0 here and so wipes an earlier error.
    d->LastError = *result;
    if (d->LastError != 0)
        throw d->Backend().Error(d->LastError);

    for (const ActiveConnection& connection : connections) {
        if (connection.name == d->Service && connection.handle != d->ConnHandle) {
            d->ConnHandle = connection.handle;
            return true;
        }
    }

    if (ForceService || !d->Backend().CanQueryAddress())
        return false;
    // The name plays no part here. A connection without an address is passed over, but a failed
    // query ends the search with an exception.
    for (const ActiveConnection& connection : connections) {
        std::string address;
        d->LastError = d->Backend().QueryAddress(connection.handle, address);
        if (d->LastError != 0)
            throw d->Backend().Error(d->LastError);
        if (!address.empty()) {
            d->ConnHandle = connection.handle;
            return true;
        }
    }
    return false;
}

// Returns normally when connected, when there is nothing to dial, or when the back-end cannot
// dial; a failure or time-out throws. Since the wait handles messages, other handlers of the
// application can run before it returns.
void TagRas::Dial()
{
    // An empty service counts as connected without dialling. IsConnected is asked first, so its
    // exceptions can come out of here even then.
    if (IsConnected() || d->Service.empty()) {
        d->Connected = true;
        d->OwnDial = false;
        return;
    }

    if (!d->Backend().CanDial())
        return;

    // Set before the dial starts, because the HangUp calls on the error paths below act only on an
    // own dial. The flags reset here are the ones the wait loop tests.
    d->OwnDial = true;
    d->ConnHandle = ras::NoHandle;
    d->Connected = false;
    d->counter->TimedOut = false;

    const DialStart start = d->Backend().StartDial(d->Service, UserName, Password, d->ConnHandle);
    d->LastError = start.result;
    // The loop below ends on any nonzero LastError, so it must be entered with 0.
    if (d->LastError != 0) {
        // An entry whose dial parameters cannot be read was never dialled.
        if (start.attempted)
            HangUp();
        throw d->Backend().Error(d->LastError);
    }

    // Notifications and counter ticks arrive while the messages are
    // handled; each pass sleeps, so both are seen about twice a second.
    TTimeCounter& counter = *d->counter;
    counter.Start();
    for (;;) {
        d->app.processMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        // With the constructor's limit of 120 seconds, about 240 passes of 500 ms fit in before
        // the time-out.
        if (d->Connected || d->LastError != 0 || counter.TimedOut)
            break;
        // A closing application waits for no dial: the attempt is left
        // running as after a time-out.
        if (d->app.terminating())
            break;
    }
    counter.Stop();

    // Tested before Connected, so an error wins even if the connected state was also reported.
    if (d->LastError != 0) {
        HangUp();
        throw d->Backend().Error(d->LastError);
    }
    // Reached after a time-out and when the application is closing. OwnDial and ConnHandle are
    // kept, so a later HangUp can still end the attempt.
    if (!d->Connected)
        throw ETimedOutError();
    if (MinimizeAtConnect)
        d->MinimizeDialog();
}

// Forgets the connection in Connected and ConnHandle, but asks the back-end to drop it only if
// Dial started it. A back-end that cannot hang up leaves both values as they are.
void TagRas::HangUp()
{
    if (!d->Backend().CanHangUp())
        return;
    if (HasEntries() && d->OwnDial) {
        d->Backend().HangUp(d->ConnHandle);
        // The handler runs before the reset below and so still sees the old handle.
        if (OnDisconnected)
            OnDisconnected(*this);
    }
    d->Connected = false;
    d->ConnHandle = ras::NoHandle;
}

// The library's own string comes first, the built-in English text second: for StateAuthenticated
// that is string 131, or else "User name and password verified".
std::string TagRas::StatusText(std::uint32_t state)
{
    const auto* entry = std::find_if(std::begin(StatusTable), std::end(StatusTable),
                                     [state](const StatusEntry& e) { return e.state == state; });
    if (entry == std::end(StatusTable))
        return {};
    std::string text = d->Backend().LoadString(entry->stringNumber);
    if (text.empty())
        text = entry->builtIn;
    return text;
}

const std::vector<std::string>& TagRas::EntryNames() const
{
    d->Backend();
    return d->EntryNames;
}

std::uint32_t TagRas::ConnHandle() const
{
    return d->ConnHandle;
}

bool TagRas::Connected() const
{
    return d->Connected;
}

bool TagRas::OwnDial() const
{
    return d->OwnDial;
}

std::uint32_t TagRas::LastError() const
{
    // Starting the back-end first means that the code returned includes the result of the first
    // listing.
    d->Backend();
    return d->LastError;
}

void TagRas::Impl::DialNotification(std::optional<std::uint32_t> state, std::uint32_t error)
{
    if (state) {
        // Runs before Connected is updated, so the handler still reads the former value. If it
        // throws, neither Connected nor LastError takes this notification.
        if (owner.OnStatusChange)
            owner.OnStatusChange(owner, owner.StatusText(*state));
        // Once true it stays true here: a later state does not clear it, only Dial and HangUp do.
        if (!Connected)
            Connected = *state == ras::StateConnected;
    }
    if (error != 0) {
        LastError = error;
        // Before the connection stands, the error is only recorded, and Dial's loop throws it.
        // Afterwards no loop may be waiting, so it is thrown here and passed on by the callback in
        // Start.
        if (Connected)
            throw Backend().Error(error);
    }
}

void TagRas::Impl::MinimizeDialog()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    // Without a QGuiApplication the process has no windows to search.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return;
    // The nearest thing to the system's standard dialog class here: the
    // process's own visible top-level dialog windows.
    const auto windows = QGuiApplication::topLevelWindows();
    const auto dialog = std::find_if(windows.begin(), windows.end(), [](QWindow* window) {
        return window->type() == Qt::Dialog && window->isVisible();
    });
    if (dialog != windows.end())
        (*dialog)->showMinimized();
}

} // namespace dialup
