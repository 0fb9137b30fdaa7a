// The dial-up component's look-ups against the simulated RAS library:
// phonebook entries, SetService, IsConnected, status texts and RAS error
// messages.

#include "ras_test_support.h"

#include "dialup/notify_window.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <functional>

#include <optional>

using dialup::ERASError;
using dialup::TagRas;
using dialuptest::RasTest;

// Declared by hand with C linkage. In the last test here it returns 1 for a message it has queued
// and 0 for one it refuses.
extern "C" int AgentPostMessage(void* window, std::uint32_t message, std::uintptr_t wParam,
                                std::intptr_t lParam);

namespace {

// The value of ConnHandle while no connection is held: all 32 bits set.
constexpr std::uint32_t None = 0xFFFFFFFFu;

// Scenario lines for a numbered phonebook: 2 gives "entry = Entry 1" and "entry = Entry 2". Names
// builds the matching expected list.
std::string Entries(int count)
{
    std::string text;
    for (int i = 1; i <= count; ++i)
        text += "entry = Entry " + std::to_string(i) + "\n";
    return text;
}

std::string Connections(int count)
{
    std::string text;
    for (int i = 1; i <= count; ++i)
        text += "connection = Entry " + std::to_string(i) + " | " + std::to_string(100 + i) + " | 10.0.0."
            + std::to_string(i) + "\n";
    return text;
}

// ---------------------------------------------------------------- entries

struct EntriesCase {
    const char* name;
    std::string scenario;
    std::vector<std::string> expected;
    // What LastError gives after the listing; 0 also when the function is missing altogether.
    std::uint32_t lastError;
    int enumCalls; // calls of RasEnumEntriesA at construction
};

class RefreshEntriesTest : public RasTest, public ::testing::WithParamInterface<EntriesCase> {};

TEST_P(RefreshEntriesTest, ListsTheNamesThatFitOrNone)
{
    const EntriesCase& c = GetParam();
    UseScenario(c.scenario);
    auto ras = MakeRas();
    EXPECT_EQ(ras->EntryNames(), c.expected);
    EXPECT_EQ(ras->HasEntries(), !c.expected.empty());
    EXPECT_EQ(ras->LastError(), c.lastError);
    // Asked last on purpose: the look-ups above must have shared one listing, so the count stays
    // at 1, or at 0 where the function does not exist.
    EXPECT_EQ(static_cast<int>(Calls("RasEnumEntriesA").size()), c.enumCalls);
}

std::vector<std::string> Names(int count)
{
    std::vector<std::string> names;
    for (int i = 1; i <= count; ++i)
        names.push_back("Entry " + std::to_string(i));
    return names;
}

// The limit lies between 25 and 26 entries: 25 are listed in full, while 26 give error 603 and an
// empty list, not the first 25. A failing call is recorded and leaves its code, here 610; a
// missing function leaves neither a record nor an error. "Home  Office" checks that a double space
// inside a name survives.
INSTANTIATE_TEST_SUITE_P(
    Phonebook, RefreshEntriesTest,
    ::testing::Values(
        EntriesCase{"InOrder", "entry = Work\nentry = Home  Office\nentry = abc\n", {"Work", "Home  Office", "abc"}, 0, 1},
        EntriesCase{"Empty", "", {}, 0, 1},
        EntriesCase{"TwentyFive", Entries(25), Names(25), 0, 1},
        EntriesCase{"TwentySixDoNotFit", Entries(26), {}, 603, 1},
        EntriesCase{"ListingFails", "entry = Work\nfail.RasEnumEntriesA = 610\n", {}, 610, 1},
        EntriesCase{"FunctionMissing", "entry = Work\nmissing = RasEnumEntriesA\n", {}, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RasTest, EntryNamesAreReadAgainOnRefresh)
{
    UseScenario("entry = Work\n");
    auto ras = MakeRas();
    // A new scenario reaches a component that already exists. The refresh must replace the old
    // names, so "Work" may not remain beside the two new ones.
    UseScenario("entry = Home\nentry = Cabin\n");
    EXPECT_EQ(ras->RefreshEntries(), (std::vector<std::string>{"Home", "Cabin"}));
}

// The plain library by its path: the fixture loads the other one by name.
bool PlainLibraryLoaded()
{
    // RTLD_NOLOAD makes dlopen answer without loading anything: a handle if the library is already
    // in the process, otherwise null. A handle obtained this way still counts as a reference, so
    // it is given back; else this check itself would keep the library loaded.
    void* handle = dlopen(SIMRAS_PLAIN_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    if (handle)
        dlclose(handle);
    return handle != nullptr;
}

TEST_F(RasTest, NeitherLoadsNorListsUntilTheFirstCallThatNeedsIt)
{
    UseScenario("entry = Work\nconnection = Work | 7 | 10.0.0.1\n");
    // Built directly and not through MakeRas, because the test needs the other library, whose
    // loading it can observe.
    TagRas ras(app, SIMRAS_PLAIN_LIBRARY);
    // Settings and the state kept by the component itself need no back-end.
    ras.ForceService = false;
    ras.UserName = "user";
    ras.SetTimeOut(30);
    // Emptying the name needs no look-up in the phonebook, so even this setter must leave the
    // library alone.
    ras.SetService("");
    EXPECT_EQ(ras.Service(), "");
    EXPECT_EQ(ras.ConnHandle(), None);
    EXPECT_FALSE(ras.Connected());
    EXPECT_FALSE(PlainLibraryLoaded());
    EXPECT_TRUE(Calls().empty());

    EXPECT_TRUE(ras.IsConnected());
    EXPECT_TRUE(PlainLibraryLoaded());
    EXPECT_EQ(Calls("RasEnumEntriesA").size(), 1u);
    EXPECT_EQ(ras.EntryNames(), std::vector<std::string>{"Work"});
    EXPECT_EQ(ras.ConnHandle(), 7u);
    // Started once: later calls list the entries only when asked to.
    EXPECT_TRUE(ras.IsConnected());
    EXPECT_EQ(Calls("RasEnumEntriesA").size(), 1u);
}

TEST_F(RasTest, LibraryWithoutResolverIsBoundThroughTheLinker)
{
    // The scenario's "missing" line cannot hide a function that the plain
    // library exports.
    UseScenario("entry = Work\nmissing = RasEnumEntriesA\n");
    TagRas ras(app, SIMRAS_PLAIN_LIBRARY);
    EXPECT_EQ(ras.EntryNames(), std::vector<std::string>{"Work"});
}

// ------------------------------------------------------------- SetService

struct SetServiceCase {
    // One call of SetService with the state prepared for it, and the name and box text expected
    // afterwards.
    const char* name;
    std::string scenario;               // at construction
    std::string earlier;                // Service set first ("" for none)
    // No value and an empty string differ: no value keeps the first scenario, while "" replaces it
    // with one that has no entries.
    std::optional<std::string> changed; // scenario that replaces it before the call
    bool connectFirst;                  // Dial finds a connection first
    std::string value;
    std::string expected;
    std::string box; // text written in place of the error box ("" for none)
};

class SetServiceTest : public RasTest, public ::testing::WithParamInterface<SetServiceCase> {};

TEST_P(SetServiceTest, KeepsTheNameOrEmptiesIt)
{
    const SetServiceCase& c = GetParam();
    UseScenario(c.scenario);
    auto ras = MakeRas();
    ras->SetService(c.earlier);
    ASSERT_EQ(ras->Service(), c.earlier);
    // The scenario already holds a connection of the service, so Dial takes that one over and
    // dials nothing.
    if (c.connectFirst) {
        ras->Dial();
        ASSERT_TRUE(ras->Connected());
    }
    if (c.changed) {
        UseScenario(*c.changed);
        // The names are listed again here, so that SetService below looks at the changed
        // phonebook.
        ras->RefreshEntries();
    }
    ::testing::internal::CaptureStderr();
    // Capturing starts just before this call, so text from the preparation cannot be mistaken for
    // the box.
    ras->SetService(c.value);
    const std::string shown = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(ras->Service(), c.expected);
    // The whole output is compared: an empty box text demands that nothing at all was written.
    EXPECT_EQ(shown, c.box.empty() ? std::string() : c.box + "\n");
}

// The look-up ignores letter case but keeps the spelling it was given: "wORK lINE" matches "Work
// Line" and stays as typed. A name missing from a filled phonebook shows the box and empties the
// service. With no entries known, or while connected, the earlier name stays and no box appears,
// even for an unknown name.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetServiceTest,
    ::testing::Values(
        SetServiceCase{"EmptyValueEmpties", "entry = Work\n", "Work", {}, false, "", "", ""},
        SetServiceCase{"OtherLetterCaseKeptAsGiven", "entry = Work Line\n", "", {}, false, "wORK lINE", "wORK lINE", ""},
        SetServiceCase{"UnknownNameShowsBoxAndEmpties", "entry = Work\n", "Work", {}, false, "Holiday Home",
                       "", "Wrong Dial-up setting: \"Holiday Home\" does not exists!"},
        SetServiceCase{"LooksUpTheCurrentPhonebook", "entry = Work\n", "", "entry = Home\n", false, "Home", "Home", ""},
        SetServiceCase{"NoEntriesKnownKeepsEarlier", "entry = Work\n", "Work", "", false, "Home", "Work", ""},
        SetServiceCase{"ConnectedKeepsEarlier", "entry = Work\nentry = Home\nconnection = Work | 7 |\n", "Work", {}, true,
                       "Home", "Work", ""},
        SetServiceCase{"ConnectedKeepsEarlierEvenForUnknown", "entry = Work\nconnection = Work | 7 |\n", "Work", {}, true,
                       "Nowhere", "Work", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------ IsConnected

struct IsConnectedCase {
    const char* name;
    std::string connections;
    std::string service;
    bool forceService;
    // A list, because an answer depends on the handle that the call before it left behind.
    std::vector<bool> answers; // of consecutive calls
    std::uint32_t handle;      // ConnHandle after the last call
};

class IsConnectedTest : public RasTest, public ::testing::WithParamInterface<IsConnectedCase> {};

TEST_P(IsConnectedTest, AnswersAndRemembersTheConnection)
{
    const IsConnectedCase& c = GetParam();
    // Both names are in the phonebook, so that MakeRas can set them as the service. The case with
    // "Entry 10" brings its own entries along.
    UseScenario("entry = Work\nentry = Home\n" + c.connections);
    auto ras = MakeRas(c.service);
    ras->ForceService = c.forceService;
    for (std::size_t i = 0; i < c.answers.size(); ++i)
        EXPECT_EQ(ras->IsConnected(), c.answers[i]) << "call " << i + 1;
    // A negative answer does not clear the handle: in SameHandleSkipped the second call says false
    // and 7 is still held.
    EXPECT_EQ(ras->ConnHandle(), c.handle);
    EXPECT_FALSE(ras->Connected()); // never touched here
}

// SecondConnectionOfEntryFound, traced: the first call takes 7, the second skips the held 7 and
// finds 8, the third skips 8 and finds 7 again, so three calls succeed and 7 remains. The name
// pass compares letter case exactly, unlike SetService, which accepts "WORK". The IP pass runs
// when no name matched and takes the first connection with an address, even the held one. Missing
// functions give false without an error.
INSTANTIATE_TEST_SUITE_P(
    Passes, IsConnectedTest,
    ::testing::Values(
        // First pass: the exact name, but not the connection already held.
        IsConnectedCase{"SameHandleSkipped", "connection = Home | 3 | 10.0.0.3\nconnection = Work | 7 |\n", "Work", true,
                        {true, false}, 7},
        IsConnectedCase{"SecondConnectionOfEntryFound", "connection = Work | 7 |\nconnection = Work | 8 |\n", "Work", true,
                        {true, true, true}, 7},
        IsConnectedCase{"LetterCaseCounts", "connection = Work | 7 | \n", "WORK", true, {false}, None},
        // IP pass when ForceService is False.
        IsConnectedCase{"SameHandleCountsThroughIp", "connection = Work | 7 | 10.0.0.7\n", "Work", false, {true, true}, 7},
        IsConnectedCase{"AnyConnectionWithIp", "connection = Home | 3 |\nconnection = Other | 4 | 10.1.1.4\n", "Work",
                        false, {true}, 4},
        IsConnectedCase{"IpIgnoredWhenForced", "connection = Home | 3 |\nconnection = Other | 4 | 10.1.1.4\n", "Work",
                        true, {false}, None},
        IsConnectedCase{"NameBeforeIp", "connection = Other | 4 | 10.1.1.4\nconnection = Work | 7 |\n", "Work", false,
                        {true}, 7},
        IsConnectedCase{"NoIpNoMatch", "connection = Home | 3 |\n", "Work", false, {false}, None},
        IsConnectedCase{"EmptyServiceWithIp", "connection = Home | 3 | 10.0.0.3\n", "", false, {true}, 3},
        IsConnectedCase{"EmptyServiceWithoutIp", "connection = Home | 3 |\n", "", false, {false}, None},
        IsConnectedCase{"EmptyServiceForced", "connection = Home | 3 | 10.0.0.3\n", "", true, {false}, None},
        IsConnectedCase{"NoConnections", "", "Work", false, {false}, None},
        IsConnectedCase{"TenConnections", Entries(10) + Connections(10), "Entry 10", true, {true}, 110},
        IsConnectedCase{"ProjectionMissing", "connection = Home | 3 | 10.0.0.3\nmissing = RasGetProjectionInfoA\n",
                        "Work", false, {false}, None},
        IsConnectedCase{"ListingMissing", "connection = Work | 7 | 10.0.0.7\nmissing = RasEnumConnectionsA\n", "Work",
                        false, {false}, None}),
    [](const auto& info) { return std::string(info.param.name); });

// A failing library call during IsConnected, and the code that both the error and LastError must
// carry.
struct IsConnectedErrorCase {
    const char* name;
    std::string scenario;
    bool forceService;
    std::uint32_t code;
    std::string message;
};

class IsConnectedErrorTest : public RasTest, public ::testing::WithParamInterface<IsConnectedErrorCase> {};

TEST_P(IsConnectedErrorTest, RaisesWithTheCode)
{
    const IsConnectedErrorCase& c = GetParam();
    UseScenario("entry = Work\n" + c.scenario);
    auto ras = MakeRas("Work");
    ras->ForceService = c.forceService;
    // RasErrorOf hands back the error that the call raised, or nothing; hence the assertion before
    // it is read.
    const auto error = dialuptest::RasErrorOf([&] { ras->IsConnected(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->ErrorCode, c.code);
    EXPECT_EQ(std::string(error->what()), c.message);
    EXPECT_EQ(ras->LastError(), c.code);
    // A failed search must not leave a half-found connection behind.
    EXPECT_EQ(ras->ConnHandle(), None);
}

// Ten connections fit, as TenConnections above shows; eleven give 603. ProjectionFails needs
// ForceService off, because the projection is asked for in the IP pass alone. Code 731 has no
// text, so the message falls back to the number, whereas 668 gets its text from the scenario.
INSTANTIATE_TEST_SUITE_P(
    Failures, IsConnectedErrorTest,
    ::testing::Values(
        IsConnectedErrorCase{"ListingFails", "fail.RasEnumConnectionsA = 668\nerror.668 = The connection dropped.\n",
                             true, 668, "The connection dropped."},
        IsConnectedErrorCase{"ElevenConnections", Connections(11), true, 603, "The buffer is too small for the result."},
        IsConnectedErrorCase{"ProjectionFails",
                             "connection = Home | 3 | 10.0.0.3\nfail.RasGetProjectionInfoA = 731\n", false, 731,
                             "RAS error no 731"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RasTest, ProjectionFailureStopsTheIpPassAtOnce)
{
    UseScenario("entry = Work\nconnection = Home | 3 |\nconnection = Other | 4 | 10.0.0.4\n"
                "fail.RasGetProjectionInfoA = 720\n");
    auto ras = MakeRas();
    ras->ForceService = false;
    EXPECT_THROW(ras->IsConnected(), ERASError);
    // Connection 4 has an address and would have matched, but the failure for 3 ends the search,
    // so 4 is not even asked about.
    EXPECT_EQ(Calls("RasGetProjectionInfoA"), std::vector<std::string>{"RasGetProjectionInfoA handle=3"});
}

// ----------------------------------------------------------------- HangUp

TEST_F(RasTest, HangUpLeavesAConnectionItDidNotDial)
{
    UseScenario("entry = Work\nconnection = Work | 7 |\n");
    auto ras = MakeRas("Work");
    int disconnected = 0;
    ras->OnDisconnected = [&](TagRas&) { ++disconnected; };
    // Dial finds the connection already up and adopts it, which is what sets it apart from a dial
    // of its own.
    ras->Dial();
    ASSERT_TRUE(ras->Connected());
    ASSERT_EQ(ras->ConnHandle(), 7u);
    ras->HangUp();
    // Letting go clears the component's state without touching the line, and since nothing was
    // disconnected, no event is raised.
    EXPECT_TRUE(Calls("RasHangUpA").empty());
    EXPECT_EQ(disconnected, 0);
    EXPECT_FALSE(ras->Connected());
    EXPECT_EQ(ras->ConnHandle(), None);
    // The reset of the handle matters here: while 7 was held, the name pass would have skipped it.
    EXPECT_TRUE(ras->IsConnected()); // still up
}

TEST_F(RasTest, HangUpWithoutTheFunctionChangesNothing)
{
    UseScenario("entry = Work\nconnection = Work | 7 |\nmissing = RasHangUpA\n");
    auto ras = MakeRas("Work");
    ras->Dial();
    ras->HangUp();
    // Without RasHangUpA even the component's own state stays as it was, although this connection
    // would not have been hung up anyway.
    EXPECT_TRUE(ras->Connected());
    EXPECT_EQ(ras->ConnHandle(), 7u);
}

// ------------------------------------------------------------- StatusText

struct StatusCase {
    // One dial state and its text under two libraries, one with a string loader and one without.
    std::uint32_t state;
    std::string withStrings;    // the library holds strings 120 and 129 only
    std::string withoutStrings; // the library offers no string loader
};

TEST_F(RasTest, StatusTextFromTheLibraryOrBuiltIn)
{
    // State 0 takes string 120 and state 8192 takes string 129. States 2 to 4 have no string in
    // this scenario and fall back to the built-in text. States without a text give an empty one:
    // the library's string 1 must not turn up as the text of state 1.
    const StatusCase cases[] = {
        {0, "Opening the port", "Initializing..."},
        {1, "", ""},
        {2, "Dialing...", "Dialing..."},
        {3, "Dialing...", "Dialing..."},
        {4, "Dialing...", "Dialing..."},
        {5, "Verifying user name and password", "Verifying user name and password"},
        {19, "Verifying user name and password", "Verifying user name and password"},
        {14, "User name and password verified", "User name and password verified"},
        {21, "Logging on to Network", "Logging on to Network"},
        {8192, "Link is up", "Successfully connected"},
        {8193, "", ""},
        {6, "", ""},
    };
    UseScenario("string.120 = Opening the port\nstring.129 = Link is up\nstring.1 = not a status\n");
    auto withStrings = MakeRas();
    for (const StatusCase& c : cases)
        EXPECT_EQ(withStrings->StatusText(c.state), c.withStrings) << "state " << c.state;

    // String 120 is still defined, but without the loader it cannot be reached, so state 0 shows
    // the built-in text.
    UseScenario("string.120 = Opening the port\nmissing = RasLoadStringA\n");
    auto withoutStrings = MakeRas();
    for (const StatusCase& c : cases)
        EXPECT_EQ(withoutStrings->StatusText(c.state), c.withoutStrings) << "state " << c.state;
}

TEST_F(RasTest, StatusTextFitsIn255Characters)
{
    UseScenario("string.129 = " + std::string(400, 's') + "\n");
    auto ras = MakeRas();
    // 400 characters are cut to 254, one fewer than an error message keeps in LongTextCut below.
    EXPECT_EQ(ras->StatusText(8192), std::string(254, 's'));
}

// -------------------------------------------------------------- ERASError

struct ErrorTextCase {
    const char* name;
    std::string scenario;
    std::uint32_t code;
    std::string message;
};

class ErrorTextTest : public RasTest, public ::testing::WithParamInterface<ErrorTextCase> {};

TEST_P(ErrorTextTest, MessageFromTheLibrary)
{
    const ErrorTextCase& c = GetParam();
    UseScenario(c.scenario);
    // Built from the code alone, without a component: the error finds its text by itself.
    const ERASError error(c.code);
    EXPECT_EQ(error.ErrorCode, c.code);
    EXPECT_EQ(std::string(error.what()), c.message);
}

// A failing call and a code without text both give "RAS error no" with the number, but a missing
// function gives an empty message. A text of 300 characters is cut to 255.
INSTANTIATE_TEST_SUITE_P(
    Texts, ErrorTextTest,
    ::testing::Values(
        ErrorTextCase{"LibraryText", "error.700 = Modem is not answering\n", 700, "Modem is not answering"},
        ErrorTextCase{"NoTextForCode", "", 4321, "RAS error no 4321"},
        ErrorTextCase{"CallFails", "error.700 = Modem is not answering\nfail.RasGetErrorStringA = 87\n", 700,
                      "RAS error no 700"},
        ErrorTextCase{"FunctionMissing", "error.700 = Modem is not answering\nmissing = RasGetErrorStringA\n", 700, ""},
        ErrorTextCase{"LongTextCut", "error.9 = " + std::string(300, 'e') + "\n", 9, std::string(255, 'e')}),
    [](const auto& info) { return std::string(info.param.name); });

// ----------------------------------------------------------- NotifyWindow

TEST_F(RasTest, PostedMessagesReachOnlyLiveWindowsAndRegisteredNumbers)
{
    // Registering the same name twice must give the same number, and another name a different one.
    const std::uint32_t message = dialup::RegisterWindowMessage("SIMRAS-TEST-MESSAGE");
    EXPECT_EQ(dialup::RegisterWindowMessage("SIMRAS-TEST-MESSAGE"), message);
    EXPECT_NE(dialup::RegisterWindowMessage("RASDIALEVENT"), message);

    std::vector<std::pair<std::uintptr_t, std::intptr_t>> received;
    // Kept outside the block so that the handle can still be tried after its window is gone.
    void* handle = nullptr;
    {
        dialup::NotifyWindow window([&](std::uint32_t number, std::uintptr_t w, std::intptr_t l) {
            // Only the registered number is recorded, so other events reaching the window do not
            // disturb the comparison below.
            if (number != message)
                return false;
            received.emplace_back(w, l);
            return true;
        });
        handle = window.handle();
        // The result 1 means queued, not delivered: the callback runs later, in processMessages.
        EXPECT_EQ(AgentPostMessage(handle, message, 8192, 0), 1);
        // The negative value checks that the sign survives the way through the pointer-sized
        // parameter.
        EXPECT_EQ(AgentPostMessage(handle, message, 3, -5), 1);
        EXPECT_EQ(AgentPostMessage(handle, 12345678u, 1, 1), 0); // never registered
        EXPECT_EQ(AgentPostMessage(handle, 1u, 1, 1), 0);        // a framework event type
        app.processMessages();
        // Queued for a window that then goes away: dropped with it.
        EXPECT_EQ(AgentPostMessage(handle, message, 99, 99), 1);
    }
    app.processMessages();
    // The two delivered messages in the order of posting; the pair of 99s must be missing.
    EXPECT_EQ(received, (std::vector<std::pair<std::uintptr_t, std::intptr_t>>{{8192, 0}, {3, -5}}));
    EXPECT_EQ(AgentPostMessage(handle, message, 1, 1), 0);
}

} // namespace
