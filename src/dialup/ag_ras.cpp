#include "dialup/ag_ras.h"

#include "dialup/notify_window.h"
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
#include <array>
#include <chrono>
#include <cstring>
#include <string.h> // explicit_bzero
#include <thread>

namespace dialup {

namespace {

using ras::FieldText;
using ras::SetField;

constexpr const char* LibraryFileName = "rasapi32.dll";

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
    return FieldText(buffer, sizeof buffer - 1);
}

struct StatusEntry {
    std::uint32_t state;
    std::uint32_t stringNumber;
    const char* builtIn;
};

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

// Wipes a record that held a password, whichever way the scope is left.
class DialParamsGuard {
public:
    explicit DialParamsGuard(ras::DialParams& params) : params_(params) {}
    ~DialParamsGuard() { explicit_bzero(&params_, sizeof params_); }
    DialParamsGuard(const DialParamsGuard&) = delete;
    DialParamsGuard& operator=(const DialParamsGuard&) = delete;

private:
    ras::DialParams& params_;
};

} // namespace

ERASError::ERASError(std::uint32_t code)
    : std::runtime_error(ErrorText(code)), ErrorCode(code)
{
}

struct TagRas::Impl {
    Impl(TagRas& owner, platform::Application& app)
        : owner(owner), app(app) {}

    bool HandleMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);
    void DialNotification(std::uint32_t state, std::uint32_t error);
    void MinimizeDialog();

    TagRas& owner;
    platform::Application& app;
    std::unique_ptr<NotifyWindow> notifyWindow;
    std::uint32_t DialEventMessage = 0;
    std::uint32_t ConnHandle = ras::NoHandle;
    bool Connected = false;
    bool OwnDial = false;
    std::uint32_t LastError = 0;
    std::unique_ptr<TTimeCounter> counter;
    std::vector<std::string> EntryNames;
    std::string Service;
    std::unique_ptr<RasLibrary> library;
};

TagRas::TagRas(platform::Application& app, const std::string& libraryName)
    : d(std::make_unique<Impl>(*this, app))
{
    d->notifyWindow = std::make_unique<NotifyWindow>(
        [impl = d.get()](std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
            return impl->HandleMessage(message, wParam, lParam);
        });
    d->DialEventMessage = RegisterWindowMessage("RASDIALEVENT");
    d->ConnHandle = ras::NoHandle;
    d->Connected = false;
    d->counter = std::make_unique<TTimeCounter>();
    SetTimeOut(120);
    MinimizeAtConnect = false;
    ForceService = true;
    d->library = std::make_unique<RasLibrary>(libraryName);
    RefreshEntries();
}

TagRas::~TagRas()
{
    // Never hangs up: a connection outlives the component.
    d->library.reset();
    d->EntryNames.clear();
    d->counter.reset();
    d->notifyWindow.reset();
}

void TagRas::SetService(const std::string& value)
{
    if (value.empty()) {
        d->Service.clear();
        return;
    }
    if (!HasEntries() || d->Connected)
        return;
    const QString wanted = QString::fromLocal8Bit(value.c_str());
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
    d->EntryNames.clear();
    auto enumEntries = d->library->lookup<ras::RasEnumEntriesA>("RasEnumEntriesA");
    if (!enumEntries)
        return d->EntryNames;
    std::array<ras::EntryName, ras::MaxEntries> buffer{};
    buffer[0].dwSize = sizeof(ras::EntryName);
    std::uint32_t bufferSize = ras::EntryBufferSize;
    std::uint32_t count = 0;
    d->LastError = enumEntries(nullptr, nullptr, buffer.data(), &bufferSize, &count);
    if (d->LastError == 0) {
        const std::size_t returned = std::min<std::size_t>(count, buffer.size());
        for (std::size_t i = 0; i < returned; ++i)
            d->EntryNames.push_back(FieldText(buffer[i].szEntryName));
    }
    return d->EntryNames;
}

bool TagRas::HasEntries() const
{
    return !d->EntryNames.empty();
}

bool TagRas::IsConnected()
{
    auto enumConnections = d->library->lookup<ras::RasEnumConnectionsA>("RasEnumConnectionsA");
    if (!enumConnections)
        return false;
    std::array<ras::Connection, ras::MaxConnections> buffer{};
    buffer[0].dwSize = sizeof(ras::Connection);
    std::uint32_t bufferSize = ras::ConnectionBufferSize;
    std::uint32_t count = 0;
    d->LastError = enumConnections(buffer.data(), &bufferSize, &count);
    if (d->LastError != 0)
        throw ERASError(d->LastError);
    const std::size_t returned = std::min<std::size_t>(count, buffer.size());

    for (std::size_t i = 0; i < returned; ++i) {
        const ras::Connection& connection = buffer[i];
        if (FieldText(connection.szEntryName) == d->Service
            && connection.hrasconn != d->ConnHandle) {
            d->ConnHandle = connection.hrasconn;
            return true;
        }
    }

    if (ForceService)
        return false;
    auto projectionInfo = d->library->lookup<ras::RasGetProjectionInfoA>("RasGetProjectionInfoA");
    if (!projectionInfo)
        return false;
    for (std::size_t i = 0; i < returned; ++i) {
        ras::PppIp projection{};
        projection.dwSize = sizeof projection;
        std::uint32_t projectionSize = sizeof projection;
        d->LastError = projectionInfo(buffer[i].hrasconn, ras::ProjectionPppIp, &projection,
                                      &projectionSize);
        if (d->LastError != 0)
            throw ERASError(d->LastError);
        if (!FieldText(projection.szIpAddress).empty()) {
            d->ConnHandle = buffer[i].hrasconn;
            return true;
        }
    }
    return false;
}

void TagRas::Dial()
{
    if (IsConnected() || d->Service.empty()) {
        d->Connected = true;
        d->OwnDial = false;
        return;
    }

    auto getDialParams = d->library->lookup<ras::RasGetEntryDialParamsA>("RasGetEntryDialParamsA");
    auto setDialParams = d->library->lookup<ras::RasSetEntryDialParamsA>("RasSetEntryDialParamsA");
    auto rasDial = d->library->lookup<ras::RasDialA>("RasDialA");
    if (!getDialParams || !setDialParams || !rasDial)
        return;

    d->OwnDial = true;
    d->ConnHandle = ras::NoHandle;
    d->Connected = false;
    d->counter->TimedOut = false;

    ras::DialParams params{};
    DialParamsGuard wipe(params);
    params.dwSize = sizeof params;
    SetField(params.szEntryName, d->Service);
    std::int32_t passwordRetrieved = 0;
    d->LastError = getDialParams(nullptr, &params, &passwordRetrieved);
    if (d->LastError != 0)
        throw ERASError(d->LastError);

    // The job's user name and password replace whatever the entry stored,
    // also when they are empty.
    SetField(params.szUserName, UserName);
    SetField(params.szPassword, Password);

    d->LastError = rasDial(nullptr, nullptr, &params, ras::NotifierWindow,
                           d->notifyWindow->handle(), &d->ConnHandle);
    if (d->LastError != 0) {
        HangUp();
        throw ERASError(d->LastError);
    }

    // Notifications and counter ticks arrive while the messages are
    // handled; each pass sleeps, so both are seen about twice a second.
    TTimeCounter& counter = *d->counter;
    counter.Start();
    for (;;) {
        d->app.processMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        if (d->Connected || d->LastError != 0 || counter.TimedOut)
            break;
        // A closing application waits for no dial: the attempt is left
        // running as after a time-out.
        if (d->app.terminating())
            break;
    }
    counter.Stop();

    if (d->LastError != 0) {
        HangUp();
        throw ERASError(d->LastError);
    }
    if (!d->Connected)
        throw ETimedOutError();
    if (MinimizeAtConnect)
        d->MinimizeDialog();
}

void TagRas::HangUp()
{
    auto hangUp = d->library->lookup<ras::RasHangUpA>("RasHangUpA");
    if (!hangUp)
        return;
    if (HasEntries() && d->OwnDial) {
        hangUp(d->ConnHandle);
        if (OnDisconnected)
            OnDisconnected(*this);
    }
    d->Connected = false;
    d->ConnHandle = ras::NoHandle;
}

std::string TagRas::StatusText(std::uint32_t state)
{
    const auto* entry = std::find_if(std::begin(StatusTable), std::end(StatusTable),
                                     [state](const StatusEntry& e) { return e.state == state; });
    if (entry == std::end(StatusTable))
        return {};
    char buffer[255] = {};
    if (auto loadString = d->library->lookup<ras::RasLoadStringA>("RasLoadStringA"))
        loadString(entry->stringNumber, buffer, sizeof buffer);
    std::string text = FieldText(buffer, sizeof buffer - 1);
    if (text.empty())
        text = entry->builtIn;
    return text;
}

const std::vector<std::string>& TagRas::EntryNames() const
{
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
    return d->LastError;
}

bool TagRas::Impl::HandleMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam)
{
    if (message != DialEventMessage)
        return false;
    try {
        DialNotification(static_cast<std::uint32_t>(wParam), static_cast<std::uint32_t>(lParam));
    } catch (...) {
        // Leaves through the message loop that dispatched the notification:
        // a dial's wait rethrows it, the main loop hands it to the
        // application's exception hook.
        app.raiseThroughPump(std::current_exception());
    }
    return true;
}

void TagRas::Impl::DialNotification(std::uint32_t state, std::uint32_t error)
{
    if (owner.OnStatusChange)
        owner.OnStatusChange(owner, owner.StatusText(state));
    if (!Connected)
        Connected = state == ras::StateConnected;
    if (error != 0) {
        LastError = error;
        if (Connected)
            throw ERASError(error);
    }
}

void TagRas::Impl::MinimizeDialog()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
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
