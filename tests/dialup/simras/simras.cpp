// A simulated RAS back-end: a shared library named "rasapi32.dll" that
// exports the RAS functions of ras_abi.h and plays a scenario file instead of
// dialling. See tests/dialup/README.md for the scenario format.

#include "dialup/ras_abi.h"
#include "dialup/ras_fields.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// C linkage keeps the plain function names that a lookup by name needs, and default visibility
// exports them even if the library is built with hidden symbols.
#define SIMRAS_EXPORT extern "C" __attribute__((visibility("default")))

namespace ras = dialup::ras;

namespace {

constexpr std::uint32_t ErrorInvalidHandle = 6;

// The order of the members is the order of the columns in an "entry" line, because ParseScenario
// fills them by position.
struct Entry {
    std::string name, phone, user, password, domain, callback;
};

struct Connection {
    std::string name;
    std::uint32_t handle = 0;
    std::string ip;
};

// The delay counts from the previous event, not from the start of the dial: delays of 50 and 100
// ms post at about 50 and 150 ms.
struct DialEvent {
    std::uint32_t state = 0;
    int delayMs = 0;
    std::uint32_t error = 0;
};

// The defaults are what plays when no scenario is named or the file cannot be read. The
// connections change while the scenario plays: Play adds and drops them and HangUp removes them,
// so the list is more than what the file said.
struct Scenario {
    std::vector<Entry> entries;
    std::vector<Connection> connections;
    std::vector<DialEvent> events;
    std::uint32_t firstDialHandle = 4096;
    std::string dialIp = "10.64.0.1";
    // Unset means that passwords are not checked; a "dial.password" line with nothing after the
    // '=' sets it to an empty text, which then expects an empty password.
    std::optional<std::string> expectedPassword;
    std::map<std::string, std::uint32_t> failures;
    std::set<std::string> missing;
    std::map<std::uint32_t, std::string> strings;
    std::map<std::uint32_t, std::string> errorTexts;
};

// Texts for codes the scenario gives none for.
const std::map<std::uint32_t, std::string> DefaultErrorTexts = {
    {ras::ErrorInvalidParameter, "A parameter is not valid."},
    {ras::ErrorBufferTooSmall, "The buffer is too small for the result."},
    {ras::ErrorCannotFindPhonebookEntry, "The phonebook has no such entry."},
    {ras::ErrorInvalidSize, "The record size is wrong."},
    {676, "The line is busy."},
    {678, "The remote end does not answer."},
    {691, "The user name or the password was refused."},
};

std::string Trim(const std::string& text)
{
    // Carriage returns count as blanks, so scenario files with CRLF line ends parse the same.
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// Splits at '|' and trims each field. Reading with getline yields no field after a final '|', so
// that one is added by hand: "a|b|" gives "a", "b" and an empty field, while an empty text gives
// no fields at all.
std::vector<std::string> SplitFields(const std::string& text)
{
    std::vector<std::string> fields;
    std::stringstream stream(text);
    std::string field;
    while (std::getline(stream, field, '|'))
        fields.push_back(Trim(field));
    if (!text.empty() && text.back() == '|')
        fields.emplace_back();
    return fields;
}

// Base 0 follows the C prefixes: "16" and "0x10" both give 16, but "010" gives 8. Text that does
// not start with a number gives 0, and so does an empty field.
std::uint32_t Number(const std::string& text)
{
    return static_cast<std::uint32_t>(std::strtoul(text.c_str(), nullptr, 0));
}

// Trailing columns may be left out of a scenario line: they read as empty, and through Number as
// 0.
std::string Field(const std::vector<std::string>& fields, std::size_t index)
{
    return index < fields.size() ? fields[index] : std::string();
}

bool SameName(const std::string& a, const std::string& b)
{
    // The length test comes first because std::equal is given no end for b and would read past a
    // shorter one.
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // tolower is undefined for negative values other than EOF, hence the casts for
               // characters above 127.
               return std::tolower(static_cast<unsigned char>(x))
                   == std::tolower(static_cast<unsigned char>(y));
           });
}

// Bad lines are reported on stderr and skipped, so the rest of the file still counts. Repeated
// "entry", "connection", "dial.event" and "missing" lines add up, while for the other keys the
// last line wins.
Scenario ParseScenario(const std::string& path)
{
    Scenario scenario;
    if (path.empty())
        return scenario;
    std::ifstream file(path);
    if (!file) {
        std::fprintf(stderr, "simras: cannot read the scenario %s\n", path.c_str());
        return scenario;
    }
    std::string line;
    int lineNumber = 0;
    while (std::getline(file, line)) {
        ++lineNumber;
        const std::string trimmed = Trim(line);
        if (trimmed.empty() || trimmed[0] == '#')
            continue;
        // Only the first '=' separates, so a value may contain more of them: "error.691 = a=b"
        // gives the text "a=b".
        const auto equals = trimmed.find('=');
        if (equals == std::string::npos) {
            std::fprintf(stderr, "simras: %s:%d: no '=' in the line\n", path.c_str(), lineNumber);
            continue;
        }
        const std::string key = Trim(trimmed.substr(0, equals));
        const std::string value = Trim(trimmed.substr(equals + 1));
        const auto fields = SplitFields(value);
        if (key == "entry") {
            scenario.entries.push_back({Field(fields, 0), Field(fields, 1), Field(fields, 2),
                                        Field(fields, 3), Field(fields, 4), Field(fields, 5)});
        } else if (key == "connection") {
            scenario.connections.push_back({Field(fields, 0), Number(Field(fields, 1)), Field(fields, 2)});
        } else if (key == "dial.event") {
            scenario.events.push_back({Number(Field(fields, 0)),
                                       static_cast<int>(Number(Field(fields, 1))),
                                       Number(Field(fields, 2))});
        } else if (key == "dial.handle") {
            scenario.firstDialHandle = Number(value);
        } else if (key == "dial.ip") {
            scenario.dialIp = value;
        } else if (key == "dial.password") {
            scenario.expectedPassword = value;
        } else if (key == "missing") {
            scenario.missing.insert(value);
        } else if (key.starts_with("fail.")) {
            // The key keeps the exported name after "fail.", so "fail.RasDialA = 691" is stored
            // under "RasDialA". A value of 0 has no effect, since callers take 0 from Failure as
            // no failure.
            scenario.failures[key.substr(5)] = Number(value);
        } else if (key.starts_with("string.")) {
            scenario.strings[Number(key.substr(7))] = value;
        } else if (key.starts_with("error.")) {
            scenario.errorTexts[Number(key.substr(6))] = value;
        } else {
            std::fprintf(stderr, "simras: %s:%d: unknown key %s\n", path.c_str(), lineNumber, key.c_str());
        }
    }
    return scenario;
}

// One dial attempt that is playing its events on a thread of its own, as
// the real service reports progress from its own threads.
struct DialRun {
    // The simulator's mutex guards stop. The thread holds a plain pointer to its run, so runs live
    // on the heap and keep their address when the list grows or the run is moved out of it. A run
    // that has played its last event stays listed until StopRuns joins it.
    std::uint32_t handle = 0;
    bool stop = false;
    std::thread thread;
};

class Simulator {
public:
    // A std::thread destroyed while still joinable terminates the process, so every run is stopped
    // and joined before the members go away.
    ~Simulator()
    {
        std::unique_lock lock(mutex_);
        StopRuns(lock, [](const DialRun&) { return true; });
    }

    // Locks the simulator and (re)reads the scenario when SIMRAS_SCENARIO
    // names another file or the file changed since it was read; a new
    // scenario starts from a clean state (no attempts running, the file's
    // connections only).
    std::unique_lock<std::mutex> Enter()
    {
        // The lock is handed to the caller, which keeps it while it reads the scenario. References
        // and pointers into the scenario hold only as long as that lock does.
        std::unique_lock lock(mutex_);
        const char* path = std::getenv("SIMRAS_SCENARIO");
        const std::string file = path ? path : "";
        std::string key = file;
        struct stat info {};
        // The key joins path, inode, size and modification time, so a file rewritten in place is
        // noticed too. If stat fails, the key is the path alone, and it changes once the file
        // appears.
        if (!file.empty() && stat(file.c_str(), &info) == 0) {
            key += '|' + std::to_string(info.st_ino) + '|' + std::to_string(info.st_size) + '|'
                + std::to_string(info.st_mtim.tv_sec) + '.' + std::to_string(info.st_mtim.tv_nsec);
        }
        // loaded_ is needed for the first call: without SIMRAS_SCENARIO the key is empty and would
        // equal the initial key_.
        if (!loaded_ || key != key_) {
            // Runs must end before the scenario is replaced, because Play edits its connections;
            // an old run could otherwise list its connection in the new scenario.
            StopRuns(lock, [](const DialRun&) { return true; });
            scenario_ = ParseScenario(file);
            key_ = key;
            loaded_ = true;
            dialsMade_ = 0;
        }
        return lock;
    }

    Scenario& scenario() { return scenario_; }

    // The code the scenario makes the function fail with, 0 for none.
    std::uint32_t Failure(const char* function) const
    {
        auto it = scenario_.failures.find(function);
        return it == scenario_.failures.end() ? 0 : it->second;
    }

    // Names match without regard to case, and of several entries with the same name the first is
    // found. The pointer goes into the scenario's list, so use it only under the lock.
    const Entry* FindEntry(const std::string& name) const
    {
        for (const Entry& entry : scenario_.entries) {
            if (SameName(entry.name, name))
                return &entry;
        }
        return nullptr;
    }

    // Counts up from the first handle: 4096, 4097 and so on by default. Enter resets the count for
    // a new scenario.
    std::uint32_t NextDialHandle() { return scenario_.firstDialHandle + dialsMade_++; }

    // Call with the lock held. Play begins by taking the same mutex, so the new thread cannot post
    // anything until RasDialA has stored the handle and is returning.
    void StartRun(std::uint32_t handle, const std::string& entry, std::vector<DialEvent> events,
                  void* window, std::uint32_t message, ras::AgentPostMessage post)
    {
        auto run = std::make_unique<DialRun>();
        run->handle = handle;
        DialRun* self = run.get();
        run->thread = std::thread([this, self, entry, events = std::move(events), window, message, post] {
            Play(*self, entry, events, window, message, post);
        });
        runs_.push_back(std::move(run));
    }

    // Ends the attempt and drops its connection; answers whether the handle
    // was known.
    bool HangUp(std::unique_lock<std::mutex>& lock, std::uint32_t handle)
    {
        // A handle is known if it has a listed connection or a run, so a dial still in progress
        // can be hung up. An attempt that ended with an error also counts until its first hang-up,
        // because its finished run is still listed. This is worked out before StopRuns removes the
        // run.
        auto& connections = scenario_.connections;
        const auto before = connections.size();
        std::erase_if(connections, [handle](const Connection& c) { return c.handle == handle; });
        const bool known = connections.size() != before
            || std::any_of(runs_.begin(), runs_.end(), [handle](const auto& r) { return r->handle == handle; });
        StopRuns(lock, [handle](const DialRun& run) { return run.handle == handle; });
        return known;
    }

private:
    template <class Which>
    void StopRuns(std::unique_lock<std::mutex>& lock, Which which)
    {
        // The runs leave the list while the lock is still held, so another caller that gets in
        // during the joins cannot find and join the same thread again.
        std::vector<std::unique_ptr<DialRun>> stopped;
        for (auto it = runs_.begin(); it != runs_.end();) {
            if (which(**it)) {
                (*it)->stop = true;
                stopped.push_back(std::move(*it));
                it = runs_.erase(it);
            } else {
                ++it;
            }
        }
        if (stopped.empty())
            return;
        // Play needs the mutex to wake up and return, so joining with the lock held would
        // deadlock. Other calls may change the simulator in the meantime; callers must not rely on
        // iterators or references taken before this.
        wake_.notify_all();
        lock.unlock();
        for (auto& run : stopped)
            run->thread.join();
        lock.lock();
    }

    void Play(DialRun& run, const std::string& entry, const std::vector<DialEvent>& events,
              void* window, std::uint32_t message, ras::AgentPostMessage post)
    {
        // Runs on the attempt's own thread. The lock is held except during the waits and the post,
        // so stop and the connection list change only between those points.
        std::unique_lock lock(mutex_);
        for (const DialEvent& event : events) {
            // True means that stop was set, and false that the delay ran out. The condition
            // variable is shared by all runs; the predicate sends a run back to waiting when the
            // wake-up was meant for another. It is also tested before waiting, so a stop set
            // during the post ends the run here.
            if (wake_.wait_for(lock, std::chrono::milliseconds(event.delayMs), [&] { return run.stop; }))
                return;
            // The connection is listed before its notification arrives, and
            // a connection that reports an error is gone.
            std::erase_if(scenario_.connections,
                          [&](const Connection& c) { return c.handle == run.handle; });
            // The old record was removed just above for every event, so a repeated connected event
            // does not list the handle twice, and an event with any other state drops the
            // connection.
            if (event.state == ras::StateConnected && event.error == 0)
                scenario_.connections.push_back({entry, run.handle, scenario_.dialIp});
            // The notification goes out unlocked, so that the receiver's threads can call the
            // library meanwhile instead of waiting for the post to finish.
            lock.unlock();
            post(window, message, event.state, static_cast<std::intptr_t>(event.error));
            lock.lock();
        }
    }

    // Guards all the members below, the stop flag of each run included.
    std::mutex mutex_;
    std::condition_variable wake_;
    bool loaded_ = false;
    std::string key_;
    Scenario scenario_;
    std::uint32_t dialsMade_ = 0;
    std::vector<std::unique_ptr<DialRun>> runs_;
};

// Built on the first call, which C++ makes safe between threads, and destroyed at exit or unload,
// when its destructor joins the threads.
Simulator& Sim()
{
    static Simulator simulator;
    return simulator;
}

// Appends one line to the call record named by SIMRAS_RECORD.
void Record(const std::string& line)
{
    const char* path = std::getenv("SIMRAS_RECORD");
    if (!path || !*path)
        return;
    // Opening and closing for each line lets a test read the record straight after a call. The
    // exported functions call this under the simulator's lock, so lines from different threads do
    // not mix.
    if (std::FILE* file = std::fopen(path, "a")) {
        std::fprintf(file, "%s\n", line.c_str());
        std::fclose(file);
    }
}

using ras::FieldText;
using ras::SetField;

// Fills a caller's array of records from a list, as the listing functions
// do: the size field of the first record must name the record, and a buffer
// that is too small gets the size it needs.
template <class Record, class Item, class Fill>
std::uint32_t ListInto(Record* records, std::uint32_t* bufferSize, std::uint32_t* count,
                       const std::vector<Item>& items, Fill fill)
{
    // All three pointers are required, even for a caller that only wants to learn the size.
    if (!records || !bufferSize || !count)
        return ras::ErrorInvalidParameter;
    if (records->dwSize != sizeof(Record))
        return ras::ErrorInvalidSize;
    // With three items and room for one record, the caller gets a count of 3, the size of three
    // records and ErrorBufferTooSmall, and no record is filled. An empty list needs 0 bytes and
    // succeeds with a count of 0.
    const auto needed = static_cast<std::uint32_t>(items.size() * sizeof(Record));
    *count = static_cast<std::uint32_t>(items.size());
    if (*bufferSize < needed) {
        *bufferSize = needed;
        return ras::ErrorBufferTooSmall;
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        records[i].dwSize = sizeof(Record);
        fill(records[i], items[i]);
    }
    *bufferSize = needed;
    return 0;
}

} // namespace

SIMRAS_EXPORT std::uint32_t RasEnumEntriesA(const char* /*reserved*/, const char* /*phonebook*/,
                                            ras::EntryName* entries, std::uint32_t* bufferSize,
                                            std::uint32_t* count)
{
    // The lock lasts to the end of the function because ListInto reads the scenario's own list.
    // The call is recorded before the failure check, so calls that are made to fail show up in the
    // record too.
    auto lock = Sim().Enter();
    Record("RasEnumEntriesA");
    if (auto code = Sim().Failure("RasEnumEntriesA"))
        return code;
    return ListInto(entries, bufferSize, count, Sim().scenario().entries,
                    [](ras::EntryName& record, const Entry& entry) { SetField(record.szEntryName, entry.name); });
}

SIMRAS_EXPORT std::uint32_t RasEnumConnectionsA(ras::Connection* connections, std::uint32_t* bufferSize,
                                                std::uint32_t* count)
{
    auto lock = Sim().Enter();
    Record("RasEnumConnectionsA");
    if (auto code = Sim().Failure("RasEnumConnectionsA"))
        return code;
    return ListInto(connections, bufferSize, count, Sim().scenario().connections,
                    [](ras::Connection& record, const Connection& connection) {
                        record.hrasconn = connection.handle;
                        SetField(record.szEntryName, connection.name);
                        SetField(record.szDeviceType, "modem");
                        SetField(record.szDeviceName, "Simulated modem");
                    });
}

SIMRAS_EXPORT std::uint32_t RasGetProjectionInfoA(std::uint32_t connection, std::uint32_t projection,
                                                  void* record, std::uint32_t* recordSize)
{
    auto lock = Sim().Enter();
    Record("RasGetProjectionInfoA handle=" + std::to_string(connection));
    if (auto code = Sim().Failure("RasGetProjectionInfoA"))
        return code;
    if (projection != ras::ProjectionPppIp || !record || !recordSize)
        return ras::ErrorInvalidParameter;
    const auto& list = Sim().scenario().connections;
    auto it = std::find_if(list.begin(), list.end(),
                           [connection](const Connection& c) { return c.handle == connection; });
    // An unknown handle is answered before the buffer is looked at, so it gives ErrorInvalidHandle
    // even when the size is too small.
    if (it == list.end())
        return ErrorInvalidHandle;
    // The size must be checked before dwSize is read, since a smaller buffer might not hold that
    // field.
    if (*recordSize < sizeof(ras::PppIp)) {
        *recordSize = sizeof(ras::PppIp);
        return ras::ErrorBufferTooSmall;
    }
    auto* ip = static_cast<ras::PppIp*>(record);
    if (ip->dwSize != sizeof(ras::PppIp))
        return ras::ErrorInvalidSize;
    ip->dwError = 0;
    SetField(ip->szIpAddress, it->ip);
    return 0;
}

SIMRAS_EXPORT std::uint32_t RasGetEntryDialParamsA(const char* /*phonebook*/, ras::DialParams* params,
                                                   std::int32_t* passwordRetrieved)
{
    auto lock = Sim().Enter();
    if (!params)
        return ras::ErrorInvalidParameter;
    // The entry name is part of the recorded line, so it is read first; a call with null params
    // returns above and leaves no record.
    const std::string name = FieldText(params->szEntryName);
    Record("RasGetEntryDialParamsA entry=" + name);
    if (auto code = Sim().Failure("RasGetEntryDialParamsA"))
        return code;
    if (params->dwSize != sizeof(ras::DialParams) || !passwordRetrieved)
        return ras::ErrorInvalidParameter;
    const Entry* entry = Sim().FindEntry(name);
    if (!entry)
        return ras::ErrorCannotFindPhonebookEntry;
    SetField(params->szPhoneNumber, entry->phone);
    SetField(params->szCallbackNumber, entry->callback);
    SetField(params->szUserName, entry->user);
    SetField(params->szPassword, entry->password);
    SetField(params->szDomain, entry->domain);
    *passwordRetrieved = entry->password.empty() ? 0 : 1;
    return 0;
}

SIMRAS_EXPORT std::uint32_t RasSetEntryDialParamsA(const char* /*phonebook*/, ras::DialParams* params,
                                                   std::int32_t /*removePassword*/)
{
    auto lock = Sim().Enter();
    // The parameters are accepted but not stored: RasGetEntryDialParamsA goes on answering with
    // the values from the scenario.
    Record("RasSetEntryDialParamsA");
    if (auto code = Sim().Failure("RasSetEntryDialParamsA"))
        return code;
    return params ? 0 : ras::ErrorInvalidParameter;
}

SIMRAS_EXPORT std::uint32_t RasDialA(void* /*extensions*/, const char* /*phonebook*/, ras::DialParams* params,
                                     std::uint32_t notifierKind, void* notifier, std::uint32_t* connection)
{
    auto lock = Sim().Enter();
    if (!params || !connection)
        return ras::ErrorInvalidParameter;
    Simulator& sim = Sim();
    const std::string entryName = FieldText(params->szEntryName);
    const std::string password = FieldText(params->szPassword);
    // The password itself is never written down: only its length, and
    // whether it is the one the scenario expects.
    // Built in two steps: "(" + std::to_string(...) trips GCC 12's false
    // -Wrestrict warning at -O3.
    std::string passwordNote = "(";
    // A password of six characters is noted as "(6 chars)", or as "(6 chars, matches)" or "(6
    // chars, differs)" when the scenario expects one.
    passwordNote += std::to_string(password.size()) + " chars";
    if (sim.scenario().expectedPassword)
        passwordNote += password == *sim.scenario().expectedPassword ? ", matches" : ", differs";
    passwordNote += ")";
    Record("RasDialA entry=" + entryName
           + " phone=" + FieldText(params->szPhoneNumber)
           + " callback=" + FieldText(params->szCallbackNumber)
           + " user=" + FieldText(params->szUserName)
           + " password=" + passwordNote
           + " domain=" + FieldText(params->szDomain));

    // The handle is taken and stored before the checks, so a refused dial hands one out as well:
    // if the first dial fails with 4096, the next one gets 4097.
    const std::uint32_t handle = sim.NextDialHandle();
    *connection = handle;
    if (auto code = sim.Failure("RasDialA"))
        return code;
    if (params->dwSize != sizeof(ras::DialParams))
        return ras::ErrorInvalidSize;
    if (notifierKind != ras::NotifierWindow || !notifier)
        return ras::ErrorInvalidParameter;
    const Entry* entry = sim.FindEntry(entryName);
    if (!entry)
        return ras::ErrorCannotFindPhonebookEntry;

    // The window functions belong to the host process, so they are looked up in its global symbols
    // at run time and the library needs no link to them. A host that does not export both has its
    // dial refused.
    auto registerMessage = reinterpret_cast<ras::AgentRegisterWindowMessage>(
        dlsym(RTLD_DEFAULT, "AgentRegisterWindowMessage"));
    auto post = reinterpret_cast<ras::AgentPostMessage>(dlsym(RTLD_DEFAULT, "AgentPostMessage"));
    if (!registerMessage || !post)
        return ras::ErrorInvalidParameter;

    std::vector<DialEvent> events = sim.scenario().events;
    const auto& expected = sim.scenario().expectedPassword;
    // Replaces the whole list but keeps the first delay: if the first event was due after 50 ms,
    // the only event is now an authentication error 691 after 50 ms. RasDialA itself still returns
    // 0, and the refusal arrives as a notification.
    if (expected && password != *expected && !events.empty()) {
        // A wrong password ends the attempt at authentication.
        events = {{ras::StateAuthenticate, events.front().delayMs, 691}};
    }
    // Without events the dial succeeds and stays silent, and with no run its handle is unknown to
    // RasHangUpA. The run gets the scenario's spelling of the name, so dialling "work" lists the
    // connection as "Work" if the entry is written so.
    if (!events.empty())
        sim.StartRun(handle, entry->name, std::move(events), notifier, registerMessage("RASDIALEVENT"), post);
    return 0;
}

SIMRAS_EXPORT std::uint32_t RasHangUpA(std::uint32_t connection)
{
    auto lock = Sim().Enter();
    Record("RasHangUpA handle=" + std::to_string(connection));
    // A scripted failure returns before anything is touched, so the connection stays listed and
    // its run plays on.
    if (auto code = Sim().Failure("RasHangUpA"))
        return code;
    // HangUp needs the lock itself because it releases it while it joins the run's thread.
    return Sim().HangUp(lock, connection) ? 0 : ErrorInvalidHandle;
}

SIMRAS_EXPORT std::uint32_t RasGetErrorStringA(std::uint32_t code, char* buffer, std::uint32_t bufferSize)
{
    auto lock = Sim().Enter();
    Record("RasGetErrorStringA code=" + std::to_string(code));
    if (auto failure = Sim().Failure("RasGetErrorStringA"))
        return failure;
    if (!buffer || bufferSize == 0)
        return ras::ErrorInvalidParameter;
    const auto& texts = Sim().scenario().errorTexts;
    auto it = texts.find(code);
    // The scenario's text wins over the default one. A code found in neither gives
    // ErrorInvalidParameter and leaves the buffer as it was.
    if (it == texts.end()) {
        it = DefaultErrorTexts.find(code);
        if (it == DefaultErrorTexts.end())
            return ras::ErrorInvalidParameter;
    }
    ras::SetText(buffer, bufferSize, it->second);
    return 0;
}

// Returns the length of the text after it was fitted to the buffer, not the full length. An id
// without a text gives an empty string and 0. Calls are not recorded, and a "fail." line has no
// effect here.
SIMRAS_EXPORT int RasLoadStringA(std::uint32_t id, char* buffer, int bufferSize)
{
    auto lock = Sim().Enter();
    if (!buffer || bufferSize <= 0)
        return 0;
    const auto& strings = Sim().scenario().strings;
    auto it = strings.find(id);
    ras::SetText(buffer, static_cast<std::size_t>(bufferSize), it == strings.end() ? std::string() : it->second);
    return static_cast<int>(std::strlen(buffer));
}

#ifndef SIMRAS_NO_RESOLVER
// Offers every function that the scenario does not list as missing.
SIMRAS_EXPORT ras::RasProc RasGetProcAddress(const char* name)
{
    if (!name)
        return nullptr;
    {
        // The scenario is asked at each lookup, so "missing" affects only lookups made while it
        // plays; a pointer obtained earlier keeps working. The inner block releases the lock
        // before the table is used, which needs no guard because it never changes once built.
        auto lock = Sim().Enter();
        if (Sim().scenario().missing.contains(name))
            return nullptr;
    }
    // The pointers are stored under one common type, so a caller must cast each back to the
    // function's real signature before calling it.
    static const std::map<std::string, ras::RasProc> functions = {
        {"RasEnumEntriesA", reinterpret_cast<ras::RasProc>(&RasEnumEntriesA)},
        {"RasEnumConnectionsA", reinterpret_cast<ras::RasProc>(&RasEnumConnectionsA)},
        {"RasGetProjectionInfoA", reinterpret_cast<ras::RasProc>(&RasGetProjectionInfoA)},
        {"RasGetEntryDialParamsA", reinterpret_cast<ras::RasProc>(&RasGetEntryDialParamsA)},
        {"RasSetEntryDialParamsA", reinterpret_cast<ras::RasProc>(&RasSetEntryDialParamsA)},
        {"RasDialA", reinterpret_cast<ras::RasProc>(&RasDialA)},
        {"RasHangUpA", reinterpret_cast<ras::RasProc>(&RasHangUpA)},
        {"RasGetErrorStringA", reinterpret_cast<ras::RasProc>(&RasGetErrorStringA)},
        {"RasLoadStringA", reinterpret_cast<ras::RasProc>(&RasLoadStringA)},
    };
    auto it = functions.find(name);
    return it == functions.end() ? nullptr : it->second;
}
#endif
