#pragma once

// TagRas: the dial-up (RAS) connection component for one phonebook entry.
// The RAS functions are looked up by name, each time an operation needs
// them, in a library loaded by name at construction ("rasapi32.dll").
//
// Public contract used by the rest of the agent; the implementation may add
// private members and helper classes but keeps these names and meanings.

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

class ERASError : public std::runtime_error {
public:
    // The message is the RAS library's text for the code, or
    // "RAS error no <code>" when the library reports no text, or empty when
    // the library or RasGetErrorStringA cannot be found.
    explicit ERASError(std::uint32_t code);
    ERASError(std::uint32_t code, const std::string& message)
        : std::runtime_error(message), ErrorCode(code) {}
    std::uint32_t ErrorCode;
};

class ETimedOutError : public std::runtime_error {
public:
    ETimedOutError() : std::runtime_error("Dial-up connection timed out") {}
};

class TagRas {
public:
    explicit TagRas(platform::Application& app, const std::string& libraryName = "rasapi32.dll");
    ~TagRas(); // never hangs up
    TagRas(const TagRas&) = delete;
    TagRas& operator=(const TagRas&) = delete;

    // settings
    void SetService(const std::string& value);
    const std::string& Service() const;
    bool ForceService = true;
    bool MinimizeAtConnect = false;
    std::string UserName;
    std::string Password;
    int TimeOut() const;
    void SetTimeOut(int seconds);
    std::function<void(TagRas& sender, const std::string& statusText)> OnStatusChange;
    std::function<void(TagRas& sender)> OnDisconnected;

    // operations
    bool IsConnected();
    void Dial();
    void HangUp();
    const std::vector<std::string>& RefreshEntries();
    bool HasEntries() const;
    std::string StatusText(std::uint32_t state);

    // The component's state, read-only (for diagnostics and tests).
    const std::vector<std::string>& EntryNames() const;
    std::uint32_t ConnHandle() const;   // 0xFFFFFFFF: none
    bool Connected() const;
    bool OwnDial() const;
    std::uint32_t LastError() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace dialup
