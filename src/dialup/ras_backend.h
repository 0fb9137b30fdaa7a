#pragma once

// The dial-up back-end over a RAS library loaded by name at run time
// (ras_abi.h): every function is looked up by name when an operation needs
// it, and dial progress arrives as "RASDIALEVENT" messages to a hidden
// notification window. Without a loaded library every operation steps
// aside: no entries, no connections, no dial, no hang-up.

#include "dialup/dial_backend.h"

#include <memory>
#include <string>

namespace dialup {

class NotifyWindow;
class RasLibrary;

class RasBackend : public DialBackend {
public:
    RasBackend(std::unique_ptr<RasLibrary> library, DialNotify notify);
    ~RasBackend() override;

    std::optional<std::uint32_t> ListEntries(std::vector<std::string>& names) override;
    std::optional<std::uint32_t> ListConnections(std::vector<ActiveConnection>& connections) override;
    bool CanQueryAddress() override;
    std::uint32_t QueryAddress(std::uint32_t handle, std::string& address) override;
    bool CanDial() override;
    DialStart StartDial(const std::string& entry, const std::string& user, const std::string& password,
                        std::uint32_t& handle) override;
    bool CanHangUp() override;
    void HangUp(std::uint32_t handle) override;
    std::string LoadString(std::uint32_t number) override;
    ERASError Error(std::uint32_t code) override;

private:
    bool HandleMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);

    DialNotify notify_;
    // NotifyWindow: the hidden window that receives the dial notifications.
    std::unique_ptr<NotifyWindow> notifyWindow_;
    // DialEventMessage: the message number registered for "RASDIALEVENT".
    std::uint32_t DialEventMessage_ = 0;
    // RasLibrary: the loaded RAS library (empty when it did not load).
    std::unique_ptr<RasLibrary> library_;
};

} // namespace dialup
