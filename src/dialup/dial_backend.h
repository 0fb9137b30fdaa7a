#pragma once

// The seam beneath TagRas: the operations of a dial-up service that the
// component's algorithms need. TagRas keeps its properties, its state and
// its rules; a back-end only answers. Two back-ends exist: the run-time RAS
// library (ras_backend.h) and NetworkManager on the system D-Bus
// (nm_backend.h). A RAS back-end whose library did not load is the quiet
// "no dial-up service" case: every operation steps aside.

#include "dialup/ag_ras.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class Application;
}

namespace dialup {

// Dial progress in RAS terms: a connection state (RASCONNSTATE numbering,
// see ras_abi.h; none when the dial failed without reaching another state)
// and an error code (0: none). A back-end calls it from an event handler of
// the GUI thread.
using DialNotify = std::function<void(std::optional<std::uint32_t> state, std::uint32_t error)>;
// The handle of a dial's attempt, once the back-end knows it.
using DialHandleNotify = std::function<void(std::uint32_t handle)>;

// One active connection: its handle and the name of its entry.
struct ActiveConnection {
    std::uint32_t handle = 0;
    std::string name;
};

// What StartDial did: its result code (0: the dial runs), and whether the
// dial itself was attempted (a failure after that is hung up by the caller).
struct DialStart {
    std::uint32_t result = 0;
    bool attempted = false;
};

class DialBackend {
public:
    virtual ~DialBackend() = default;

    // The entry names in the back-end's order. nullopt: the back-end cannot
    // list entries (names untouched); otherwise the result code, 0 when
    // names holds the list.
    virtual std::optional<std::uint32_t> ListEntries(std::vector<std::string>& names) = 0;

    // The connections that are up. nullopt: the back-end cannot list them;
    // otherwise the result code.
    virtual std::optional<std::uint32_t> ListConnections(std::vector<ActiveConnection>& connections) = 0;

    // Whether QueryAddress can be asked at all.
    virtual bool CanQueryAddress() = 0;
    // The IP address of a connection of the last listing (empty: none);
    // returns the result code.
    virtual std::uint32_t QueryAddress(std::uint32_t handle, std::string& address) = 0;

    // Whether every function that a dial needs exists.
    virtual bool CanDial() = 0;
    // Starts dialling the entry with the user name and password; handle
    // receives the attempt's handle when the back-end has one at once.
    // Progress arrives through the DialNotify given at construction.
    virtual DialStart StartDial(const std::string& entry, const std::string& user,
                                const std::string& password, std::uint32_t& handle) = 0;

    // Whether HangUp can be asked at all.
    virtual bool CanHangUp() = 0;
    // Ends the connection or attempt with that handle that this component
    // dialled; does not wait.
    virtual void HangUp(std::uint32_t handle) = 0;

    // The back-end's own text for a status string number; empty when it has
    // none.
    virtual std::string LoadString(std::uint32_t number) = 0;

    // The error for a result code, with the back-end's message for it.
    virtual ERASError Error(std::uint32_t code) = 0;

    // Told once the component is built: from then on a back-end that waits
    // for replies does so by processing events.
    virtual void WaitByEvents() {}
};

// The back-end for a new TagRas: the RAS library named libraryName when it
// loads; otherwise NetworkManager when it is on the system bus; otherwise
// the RAS back-end without a library, which steps aside everywhere.
std::unique_ptr<DialBackend> ChooseDialBackend(platform::Application& app, const std::string& libraryName,
                                               DialNotify notify, DialHandleNotify handleNotify);

} // namespace dialup
