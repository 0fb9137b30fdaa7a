#pragma once

// The dial-up back-end over NetworkManager on the system D-Bus: its
// connection profiles are the entries (by their id), its active connections
// in state Activated are the connections that are up, and a dial is the
// activation of a profile, followed through the active connection's
// StateChanged signal and told to the component in RAS terms.
//
// Waiting: while the component is being built (before the application's
// event loop has run, the window not yet shown) the few calls are blocking
// and bounded by short time-outs; afterwards every call is asynchronous and
// waited on by processing events, so the window stays alive and the secret
// agent (below) can answer NetworkManager while an activation is pending.
//
// Secrets: the job's password reaches NetworkManager through a secret agent
// that the component registers for the time of one dial and that answers
// only NetworkManager itself, only for the profile being dialled. Nothing is
// written into the profile, in memory or on disk; the password lives in the
// component only for the dial and is wiped after it. The user name is a
// setting of the profile, not a secret, and NetworkManager takes no user
// name for one activation: a profile carries its own.

#include "dialup/dial_backend.h"

#include <cstdint>
#include <memory>

namespace dialup {

namespace nm {

// Result codes of this back-end (ErrorCode and LastError).
// An activation that ended in state Deactivated: ReasonBase plus
// NetworkManager's reason (NMActiveConnectionStateReason).
constexpr std::uint32_t ReasonBase = 20000;
constexpr std::uint32_t ErrorNotAuthorized = 20100;  // a policy refused the activation
constexpr std::uint32_t ErrorUnknownProfile = 20101; // no profile of that name
constexpr std::uint32_t ErrorNoAnswer = 20102;       // NetworkManager did not answer in time
constexpr std::uint32_t ErrorRefused = 20103;        // any other refusal of a call

// Bounds of the calls: the look-up of NetworkManager on the bus at
// construction, and every query (profiles, active connections, addresses).
// An activation is bounded by the component's TimeOut instead.
constexpr int ProbeTimeoutMs = 1000;
constexpr int QueryTimeoutMs = 5000;

// The text for a code of this back-end.
std::string ErrorText(std::uint32_t code);

} // namespace nm

class NmBackend : public DialBackend {
public:
    // The back-end on the system bus; null, without a word, when the bus
    // cannot be reached or NetworkManager is not on it.
    static std::unique_ptr<NmBackend> Connect(platform::Application& app, DialNotify notify,
                                              DialHandleNotify handleNotify);
    ~NmBackend() override;

    std::optional<std::uint32_t> ListEntries(std::vector<std::string>& names) override;
    std::optional<std::uint32_t> ListConnections(std::vector<ActiveConnection>& connections) override;
    bool CanQueryAddress() override { return true; }
    std::uint32_t QueryAddress(std::uint32_t handle, std::string& address) override;
    bool CanDial() override { return true; }
    DialStart StartDial(const std::string& entry, const std::string& user, const std::string& password,
                        std::uint32_t& handle) override;
    bool CanHangUp() override { return true; }
    void HangUp(std::uint32_t handle) override;
    std::string LoadString(std::uint32_t) override { return {}; }
    ERASError Error(std::uint32_t code) override;
    void WaitByEvents() override;

    struct Impl;

private:
    explicit NmBackend(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

} // namespace dialup
