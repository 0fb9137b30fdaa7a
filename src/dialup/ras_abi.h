#pragma once

// The binary interface between the dial-up component and a RAS back-end
// library. Plain C: the agent loads the library by name at run time and
// looks every function up by name, so any shared object that exports these
// functions with these records can serve as the back-end (the test suite's
// simulated library is one).
//
// Conventions:
// - every function uses the C calling convention and returns a 32-bit RAS
//   result code, 0 for success;
// - connection handles are 32-bit values; 0xFFFFFFFF means "none";
// - every record starts with a 32-bit size field that the caller fills in;
//   the size selects the record layout below and a library refuses other
//   sizes with RAS_ERROR_INVALID_SIZE;
// - names, user names and passwords are zero-terminated 8-bit strings in
//   fields of 257 bytes (256 characters and the terminator).
//
// Two extensions exist for Linux back-ends:
// - RasLoadStringA(id, buffer, size) stands in for loading a string resource
//   of the library: it copies string number id (at most size - 1 characters
//   and a terminator) and returns the number of characters copied, 0 when
//   the library holds no such string;
// - RasGetProcAddress(name), when the library exports it, is asked for every
//   function instead of the dynamic linker: a null answer means that the
//   library does not offer the function. A back-end can so decide at run time
//   which functions it provides.
//
// Dial progress is posted to the caller's notifier (notifier kind
// RAS_NOTIFIER_WINDOW) through two functions that the agent's process
// exports (resolve them with dlsym(RTLD_DEFAULT, ...)):
//   uint32_t AgentRegisterWindowMessage(const char* name);
//     the message number registered for a name ("RASDIALEVENT"), the same
//     number for every caller in the process;
//   int AgentPostMessage(void* window, uint32_t message, uintptr_t wParam, intptr_t lParam);
//     posts a message to a notifier window, safe from any thread; returns 0
//     when the window does not exist (any more) or the message number was
//     not registered. For "RASDIALEVENT", wParam is the connection state
//     (RASCONNSTATE) and lParam the error code (0: none).

#include <cstddef>
#include <cstdint>

namespace dialup::ras {

constexpr std::size_t MaxEntryName = 256;
constexpr std::size_t MaxPhoneNumber = 128;
constexpr std::size_t MaxCallbackNumber = 128;
constexpr std::size_t MaxUserName = 256;
constexpr std::size_t MaxPassword = 256;
constexpr std::size_t MaxDomain = 15;
constexpr std::size_t MaxDeviceType = 16;
constexpr std::size_t MaxDeviceName = 128;
constexpr std::size_t MaxIpAddress = 15;

constexpr std::uint32_t NoHandle = 0xFFFFFFFFu;
constexpr std::uint32_t NotifierWindow = 0xFFFFFFFFu; // the notifier is a window handle
constexpr std::uint32_t ProjectionPppIp = 0x8021;     // RASP_PppIp

// Result codes that the records' users meet.
constexpr std::uint32_t ErrorInvalidParameter = 87;
constexpr std::uint32_t ErrorBufferTooSmall = 603;
constexpr std::uint32_t ErrorCannotFindPhonebookEntry = 623;
constexpr std::uint32_t ErrorInvalidSize = 632;

// Connection states (RASCONNSTATE) that carry a status text.
constexpr std::uint32_t StateOpenPort = 0;
constexpr std::uint32_t StateConnectDevice = 2;
constexpr std::uint32_t StateDeviceConnected = 3;
constexpr std::uint32_t StateAllDevicesConnected = 4;
constexpr std::uint32_t StateAuthenticate = 5;
constexpr std::uint32_t StateAuthenticated = 14;
constexpr std::uint32_t StateStartAuthentication = 19;
constexpr std::uint32_t StateLogonNetwork = 21;
constexpr std::uint32_t StateConnected = 0x2000;

#pragma pack(push, 1)

// RASENTRYNAMEA: one phonebook entry name.
struct EntryName {
    std::uint32_t dwSize;
    char szEntryName[MaxEntryName + 1];
    char padding[3];
};

// RASCONNA: one active connection.
struct Connection {
    std::uint32_t dwSize;
    std::uint32_t hrasconn;
    char szEntryName[MaxEntryName + 1];
    char szDeviceType[MaxDeviceType + 1];
    char szDeviceName[MaxDeviceName + 1];
    char padding[1];
};

// RASPPPIP: the PPP IP projection of a connection.
struct PppIp {
    std::uint32_t dwSize;
    std::uint32_t dwError;
    char szIpAddress[MaxIpAddress + 1];
};

// RASDIALPARAMSA: what a dial uses.
struct DialParams {
    std::uint32_t dwSize;
    char szEntryName[MaxEntryName + 1];
    char szPhoneNumber[MaxPhoneNumber + 1];
    char szCallbackNumber[MaxCallbackNumber + 1];
    char szUserName[MaxUserName + 1];
    char szPassword[MaxPassword + 1];
    char szDomain[MaxDomain + 1];
    char padding[3];
};

#pragma pack(pop)

static_assert(sizeof(EntryName) == 264);
static_assert(sizeof(Connection) == 412);
static_assert(sizeof(PppIp) == 24);
static_assert(sizeof(DialParams) == 1052);

constexpr std::size_t MaxEntries = 25;
constexpr std::size_t MaxConnections = 10;
constexpr std::uint32_t EntryBufferSize = MaxEntries * sizeof(EntryName);          // 6600
constexpr std::uint32_t ConnectionBufferSize = MaxConnections * sizeof(Connection); // 4120
static_assert(EntryBufferSize == 6600 && ConnectionBufferSize == 4120);

extern "C" {

using RasProc = void (*)();

using RasEnumEntriesA = std::uint32_t (*)(const char* reserved, const char* phonebook,
                                          EntryName* entries, std::uint32_t* bufferSize,
                                          std::uint32_t* count);
using RasEnumConnectionsA = std::uint32_t (*)(Connection* connections, std::uint32_t* bufferSize,
                                              std::uint32_t* count);
using RasGetProjectionInfoA = std::uint32_t (*)(std::uint32_t connection, std::uint32_t projection,
                                                void* record, std::uint32_t* recordSize);
using RasGetEntryDialParamsA = std::uint32_t (*)(const char* phonebook, DialParams* params,
                                                 std::int32_t* passwordRetrieved);
using RasSetEntryDialParamsA = std::uint32_t (*)(const char* phonebook, DialParams* params,
                                                 std::int32_t removePassword);
using RasDialA = std::uint32_t (*)(void* dialExtensions, const char* phonebook, DialParams* params,
                                   std::uint32_t notifierKind, void* notifier,
                                   std::uint32_t* connection);
using RasHangUpA = std::uint32_t (*)(std::uint32_t connection);
using RasGetErrorStringA = std::uint32_t (*)(std::uint32_t code, char* buffer,
                                             std::uint32_t bufferSize);
using RasLoadStringA = int (*)(std::uint32_t id, char* buffer, int bufferSize);
using RasGetProcAddress = RasProc (*)(const char* name);

using AgentRegisterWindowMessage = std::uint32_t (*)(const char* name);
using AgentPostMessage = int (*)(void* window, std::uint32_t message, std::uintptr_t wParam,
                                 std::intptr_t lParam);

} // extern "C"

} // namespace dialup::ras
