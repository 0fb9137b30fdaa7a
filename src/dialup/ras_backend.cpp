/*
 * Performs dial-up operations by looking up the needed RAS function in library_ at each call and
 * filling in the record it expects. A missing function shows up as nullopt from the list methods
 * and as false from the Can methods. CanDial has to hold before StartDial, which calls its
 * function pointers without testing them. Dial progress travels the other way: StartDial gives the
 * library the handle of notifyWindow_, whose callback passes messages to HandleMessage and from
 * there to notify_.
 */
#include "dialup/ras_backend.h"

#include "dialup/notify_window.h"
#include "dialup/ras_abi.h"
#include "dialup/ras_fields.h"
#include "dialup/ras_library.h"

#include <algorithm>
#include <array>
#include <string.h> // explicit_bzero

namespace dialup {

namespace {

using ras::FieldText;
using ras::SetField;

// Wipes a record that held a password, whichever way the scope is left.
class DialParamsGuard {
public:
    explicit DialParamsGuard(ras::DialParams& params) : params_(params) {}
    // explicit_bzero is used because a plain memset of a record about to go out of scope may be
    // optimised away.
    ~DialParamsGuard() { explicit_bzero(&params_, sizeof params_); }
    DialParamsGuard(const DialParamsGuard&) = delete;
    DialParamsGuard& operator=(const DialParamsGuard&) = delete;

private:
    ras::DialParams& params_;
};

} // namespace

RasBackend::RasBackend(std::unique_ptr<RasLibrary> library, DialNotify notify)
    : notify_(std::move(notify)), library_(std::move(library))
{
    notifyWindow_ = std::make_unique<NotifyWindow>(
        [this](std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
            return HandleMessage(message, wParam, lParam);
        });
    DialEventMessage_ = RegisterWindowMessage("RASDIALEVENT");
}

RasBackend::~RasBackend()
{
    // The library goes first, while the window whose handle StartDial gave it still exists.
    library_.reset();
    notifyWindow_.reset();
}

std::optional<std::uint32_t> RasBackend::ListEntries(std::vector<std::string>& names)
{
    auto enumEntries = library_->lookup<ras::RasEnumEntriesA>("RasEnumEntriesA");
    if (!enumEntries)
        return std::nullopt;
    std::array<ras::EntryName, ras::MaxEntries> buffer{};
    // Only the first record is given its size; the others stay zero until the call fills them.
    buffer[0].dwSize = sizeof(ras::EntryName);
    std::uint32_t bufferSize = ras::EntryBufferSize;
    std::uint32_t count = 0;
    const std::uint32_t result = enumEntries(nullptr, nullptr, buffer.data(), &bufferSize, &count);
    if (result == 0) {
        // The count comes from the library, so it is capped before it is used as an index: with
        // room for 10 records and a count of 12, 10 are read.
        const std::size_t returned = std::min<std::size_t>(count, buffer.size());
        for (std::size_t i = 0; i < returned; ++i)
            names.push_back(FieldText(buffer[i].szEntryName));
    }
    return result;
}

std::optional<std::uint32_t> RasBackend::ListConnections(std::vector<ActiveConnection>& connections)
{
    auto enumConnections = library_->lookup<ras::RasEnumConnectionsA>("RasEnumConnectionsA");
    if (!enumConnections)
        return std::nullopt;
    std::array<ras::Connection, ras::MaxConnections> buffer{};
    buffer[0].dwSize = sizeof(ras::Connection);
    std::uint32_t bufferSize = ras::ConnectionBufferSize;
    std::uint32_t count = 0;
    const std::uint32_t result = enumConnections(buffer.data(), &bufferSize, &count);
    // Connections are appended, so what the vector already held stays; a nonzero code leaves it
    // untouched.
    if (result == 0) {
        const std::size_t returned = std::min<std::size_t>(count, buffer.size());
        for (std::size_t i = 0; i < returned; ++i)
            connections.push_back({buffer[i].hrasconn, FieldText(buffer[i].szEntryName)});
    }
    return result;
}

bool RasBackend::CanQueryAddress()
{
    return library_->lookup<ras::RasGetProjectionInfoA>("RasGetProjectionInfoA") != nullptr;
}

// Zero has two meanings here: the address was read, or the function is missing and address was
// left as it was. CanQueryAddress tells the two apart.
std::uint32_t RasBackend::QueryAddress(std::uint32_t handle, std::string& address)
{
    auto projectionInfo = library_->lookup<ras::RasGetProjectionInfoA>("RasGetProjectionInfoA");
    if (!projectionInfo)
        return 0;
    ras::PppIp projection{};
    projection.dwSize = sizeof projection;
    std::uint32_t projectionSize = sizeof projection;
    const std::uint32_t result = projectionInfo(handle, ras::ProjectionPppIp, &projection, &projectionSize);
    if (result == 0)
        address = FieldText(projection.szIpAddress);
    return result;
}

bool RasBackend::CanDial()
{
    auto getDialParams = library_->lookup<ras::RasGetEntryDialParamsA>("RasGetEntryDialParamsA");
    auto setDialParams = library_->lookup<ras::RasSetEntryDialParamsA>("RasSetEntryDialParamsA");
    auto rasDial = library_->lookup<ras::RasDialA>("RasDialA");
    return getDialParams && setDialParams && rasDial;
}

DialStart RasBackend::StartDial(const std::string& entry, const std::string& user, const std::string& password,
                                std::uint32_t& handle)
{
    auto getDialParams = library_->lookup<ras::RasGetEntryDialParamsA>("RasGetEntryDialParamsA");
    auto rasDial = library_->lookup<ras::RasDialA>("RasDialA");

    ras::DialParams params{};
    // Declared after params, so it is destroyed before the record is, and ahead of the first call,
    // so the early return wipes a stored password too.
    DialParamsGuard wipe(params);
    params.dwSize = sizeof params;
    SetField(params.szEntryName, entry);
    std::int32_t passwordRetrieved = 0;
    if (const std::uint32_t result = getDialParams(nullptr, &params, &passwordRetrieved))
        return {result, false};

    // The job's user name and password replace whatever the entry stored,
    // also when they are empty.
    SetField(params.szUserName, user);
    SetField(params.szPassword, password);
    // The true says that RasDialA was called, whatever code it returned; the early return above
    // reports false.
    return {rasDial(nullptr, nullptr, &params, ras::NotifierWindow, notifyWindow_->handle(), &handle), true};
}

bool RasBackend::CanHangUp()
{
    return library_->lookup<ras::RasHangUpA>("RasHangUpA") != nullptr;
}

void RasBackend::HangUp(std::uint32_t handle)
{
    if (auto hangUp = library_->lookup<ras::RasHangUpA>("RasHangUpA"))
        hangUp(handle);
}

std::string RasBackend::LoadString(std::uint32_t number)
{
    // Zero-filled and read up to 254 characters, so a missing function gives an empty string and a
    // text without a terminator stays within bounds.
    char buffer[255] = {};
    if (auto loadString = library_->lookup<ras::RasLoadStringA>("RasLoadStringA"))
        loadString(number, buffer, sizeof buffer);
    return FieldText(buffer, sizeof buffer - 1);
}

ERASError RasBackend::Error(std::uint32_t code)
{
    return ERASError(code);
}

bool RasBackend::HandleMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam)
{
    // Other messages are declined with false and never reach notify_.
    if (message != DialEventMessage_)
        return false;
    notify_(static_cast<std::uint32_t>(wParam), static_cast<std::uint32_t>(lParam));
    return true;
}

} // namespace dialup
