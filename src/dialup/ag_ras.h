#pragma once

// TagRas: the dial-up connection component for one entry. It lists the
// entries that can be dialled, tells whether a suitable connection is up,
// dials the entry with a user name and password under a time-out, turns the
// dial progress into status texts and hangs up a connection that it dialled
// itself. Beneath it a back-end does the talking (dial_backend.h): a RAS
// library loaded by name ("rasapi32.dll"), or NetworkManager on the system
// D-Bus, or none. The back-end is chosen, and the entries first listed, at
// the first call that needs them (an operation, or the entries or the last
// result asked for), not at construction: a component that is never asked
// never searches for the library nor opens the system bus.

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {
class Application;
}

namespace dialup {

// ERASError: a failure of the dial-up service, with its result code.
class ERASError : public std::runtime_error {
public:
    // The message is the RAS library's text for the code, or
    // "RAS error no <code>" when the library reports no text, or empty when
    // the library or RasGetErrorStringA cannot be found.
    explicit ERASError(std::uint32_t code);
    ERASError(std::uint32_t code, const std::string& message)
        : std::runtime_error(message), ErrorCode(code) {}
    // ErrorCode: the result code of the failed call or notification.
    std::uint32_t ErrorCode;
};

// ETimedOutError: a dial that neither connected nor failed within TimeOut.
class ETimedOutError : public std::runtime_error {
public:
    ETimedOutError() : std::runtime_error("Dial-up connection timed out") {}
};

// TagRas: the dial-up connection component (see the top of this file).
class TagRas {
public:
    explicit TagRas(platform::Application& app, const std::string& libraryName = "rasapi32.dll");
    ~TagRas(); // never hangs up
    TagRas(const TagRas&) = delete;
    TagRas& operator=(const TagRas&) = delete;

    // settings
    // SetService: checks a name against the entries and keeps it as Service.
    void SetService(const std::string& value);
    // Service: the entry to dial.
    const std::string& Service() const;
    // ForceService: only a connection of Service counts as connected.
    bool ForceService = true;
    // MinimizeAtConnect: minimise the first dialog window after a dial.
    bool MinimizeAtConnect = false;
    // UserName: the user name for the dial (replaces the entry's own).
    std::string UserName;
    // Password: the password for the dial (replaces the entry's own).
    std::string Password;
    // TimeOut: seconds that Dial waits for the connection.
    int TimeOut() const;
    void SetTimeOut(int seconds);
    // OnStatusChange: fired with the status text of every dial notification.
    std::function<void(TagRas& sender, const std::string& statusText)> OnStatusChange;
    // OnDisconnected: fired after HangUp ended a connection of this component.
    std::function<void(TagRas& sender)> OnDisconnected;

    // operations
    // IsConnected: whether a connection that counts is up (held in ConnHandle).
    bool IsConnected();
    // Dial: makes sure the component counts itself connected, dialling Service.
    void Dial();
    // HangUp: ends the connection that this component dialled.
    void HangUp();
    // RefreshEntries: reads the entry names again.
    const std::vector<std::string>& RefreshEntries();
    // HasEntries: whether the last RefreshEntries found any entry.
    bool HasEntries() const;
    // StatusText: the text for a connection state (RASCONNSTATE numbering).
    std::string StatusText(std::uint32_t state);

    // The component's state, read-only (for diagnostics and tests).
    // EntryNames: the entry names as of the last RefreshEntries.
    const std::vector<std::string>& EntryNames() const;
    // ConnHandle: the current connection or dial attempt; 0xFFFFFFFF: none.
    std::uint32_t ConnHandle() const;
    // Connected: the component counts itself connected.
    bool Connected() const;
    // OwnDial: the current connection or attempt was dialled by this component.
    bool OwnDial() const;
    // LastError: the result of the last call or error notification; 0: success.
    std::uint32_t LastError() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace dialup
