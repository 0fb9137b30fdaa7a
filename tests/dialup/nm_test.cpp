// The dial-up component over NetworkManager, played through dbusmock's
// NetworkManager template (nm_mock.h): one table of scenarios, the hang-up
// of an own activation, the choice of the RAS library when one loads, and
// the quiet paths without NetworkManager or without a bus.

#include "nm_mock.h"
#include "ras_test_support.h"

#include "dialup/ag_ras.h"
#include "dialup/nm_backend.h"
#include "platform/application.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

using dialup::ERASError;
using dialup::ETimedOutError;
using dialup::TagRas;
using dialuptest::NmMock;
using dialuptest::RasTest;

namespace {

const std::string JobPassword = "Job-pw-5e7f";
const std::string Refused = "Wrong Dial-up setting: \"Holiday Home\" does not exists!";
const std::vector<std::string> Connects = {"Initializing...", "Dialing...", "Verifying user name and password",
                                           "User name and password verified", "Successfully connected"};

enum class Action { SetService, IsConnected, Dial };

struct Up {
    std::string id;
    std::string type;
    std::string address;
};

struct Scenario {
    const char* name;
    Action action;
    std::vector<Up> up = {};      // connections that are up before
    std::string plan = {};        // what activating "Office VPN" plays ("": the mock's default)
    std::string service = "Office VPN";
    bool forceService = true;
    std::string password = {};    // the job's password
    int timeOut = 120;
    // SetService
    std::string serviceAfter = {};
    std::string box = {};         // the error box's text
    // IsConnected
    bool answer = false;
    // Dial
    std::vector<std::string> texts = {};  // OnStatusChange, in order
    std::optional<std::uint32_t> code = {}; // ERASError
    std::string error = {};
    bool timedOut = false;
    bool connected = false;
    std::vector<std::string> record = {}; // what NetworkManager was asked
};

class NetworkManagerScenario : public ::testing::TestWithParam<Scenario> {
protected:
    void SetUp() override
    {
        // A RAS library that loads by name would be chosen instead.
        void* library = dlopen("rasapi32.dll", RTLD_NOW | RTLD_LOCAL);
        if (library)
            dlclose(library);
        ASSERT_EQ(library, nullptr) << "a rasapi32.dll is on the library search path";
        mock = std::make_unique<NmMock>();
        mock->AddProfile("Office VPN", "vpn");
        mock->AddProfile("Home DSL", "pppoe");
    }

    platform::Application app;
    std::unique_ptr<NmMock> mock;
};

TEST_P(NetworkManagerScenario, Plays)
{
    const Scenario& s = GetParam();
    for (const Up& up : s.up)
        mock->AddUpConnection(up.id, up.type, up.address);
    if (!s.plan.empty())
        mock->SetActivationPlan("Office VPN", s.plan);
    const std::string stored = mock->ProfileText("Office VPN");

    ::testing::internal::CaptureStderr();
    std::vector<std::string> texts;
    std::optional<std::uint32_t> code;
    std::string error;
    bool timedOut = false;
    {
        TagRas ras(app);
        EXPECT_EQ(ras.EntryNames().at(0), "Office VPN");
        ras.ForceService = s.forceService;
        ras.SetTimeOut(s.timeOut);
        ras.UserName = "job-user";
        ras.Password = s.password;
        ras.OnStatusChange = [&](TagRas&, const std::string& text) { texts.push_back(text); };
        ras.SetService(s.service);
        switch (s.action) {
        case Action::SetService:
            EXPECT_EQ(ras.Service(), s.serviceAfter);
            break;
        case Action::IsConnected:
            EXPECT_EQ(ras.IsConnected(), s.answer);
            break;
        case Action::Dial:
            try {
                ras.Dial();
            } catch (const ERASError& e) {
                code = e.ErrorCode;
                error = e.what();
            } catch (const ETimedOutError&) {
                timedOut = true;
            }
            EXPECT_EQ(texts, s.texts);
            EXPECT_EQ(code, s.code);
            EXPECT_EQ(error, s.error);
            EXPECT_EQ(timedOut, s.timedOut);
            EXPECT_EQ(ras.Connected(), s.connected);
            EXPECT_EQ(ras.OwnDial(), true);
            break;
        }
        EXPECT_EQ(mock->WaitForRecord(s.record), s.record);
    }
    const std::string shown = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(shown, s.box.empty() ? std::string() : s.box + "\n");

    // The password is in nothing that the component gave out, and the
    // stored profile is as it was.
    std::string said = shown + error;
    for (const std::string& text : texts)
        said += text + "\n";
    for (const std::string& line : mock->Record())
        said += line + "\n";
    EXPECT_EQ(said.find(JobPassword), std::string::npos) << said;
    EXPECT_EQ(mock->ProfileText("Office VPN"), stored);
    EXPECT_EQ(stored.find(JobPassword), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    NetworkManager, NetworkManagerScenario,
    ::testing::Values(
        Scenario{.name = "SetServiceOtherLetterCase", .action = Action::SetService, .service = "office VPN",
                 .serviceAfter = "office VPN"},
        Scenario{.name = "SetServiceUnknownName", .action = Action::SetService, .service = "Holiday Home",
                 .serviceAfter = "", .box = Refused},
        Scenario{.name = "IsConnectedByName", .action = Action::IsConnected, .up = {{"Office VPN", "vpn", ""}},
                 .answer = true},
        Scenario{.name = "IsConnectedByAddress", .action = Action::IsConnected,
                 .up = {{"Branch VPN", "vpn", "10.8.0.5"}}, .forceService = false, .answer = true},
        Scenario{.name = "IsConnectedNone", .action = Action::IsConnected, .forceService = false, .answer = false},
        // A link that is always up is no dial-up connection, address or not.
        Scenario{.name = "IsConnectedNotByAWiredLink", .action = Action::IsConnected,
                 .up = {{"Wired", "802-3-ethernet", "192.168.1.20"}}, .forceService = false, .answer = false},
        Scenario{.name = "DialActivates", .action = Action::Dial,
                 .plan = "1@50,secrets:vpn:" + JobPassword + "@50,2@50", .password = JobPassword, .texts = Connects,
                 .connected = true,
                 .record = {"register", "activate Office VPN", "secrets vpn/password=(11 chars, matches)",
                            "unregister"}},
        Scenario{.name = "DialEndsWithReason", .action = Action::Dial, .plan = "1@50,4:8@50",
                 .texts = {"Initializing...", "Dialing...", ""}, .code = dialup::nm::ReasonBase + 8,
                 .error = "VPN service failed to start", .record = {"activate Office VPN"}},
        Scenario{.name = "DialPasswordRefused", .action = Action::Dial,
                 .plan = "1@50,secrets:vpn:another-pw@50,2@50", .password = JobPassword,
                 .texts = {"Initializing...", "Dialing...", "Verifying user name and password", ""},
                 .code = dialup::nm::ReasonBase + 10, .error = "Authentication failed",
                 .record = {"register", "activate Office VPN", "secrets vpn/password=(11 chars, differs)",
                            "unregister"}},
        Scenario{.name = "DialStaysActivatingPastTimeOut", .action = Action::Dial, .plan = "1@50",
                 .password = JobPassword, .timeOut = 1, .texts = {"Initializing...", "Dialing..."},
                 .timedOut = true, .record = {"register", "activate Office VPN"}},
        Scenario{.name = "DialNotAuthorized", .action = Action::Dial, .plan = "deny", .password = JobPassword,
                 .code = dialup::nm::ErrorNotAuthorized, .error = "Not authorized to activate the connection",
                 .record = {"register", "activate Office VPN", "unregister"}}),
    [](const auto& info) { return std::string(info.param.name); });

// HangUp ends the activation that the component started, and only that.
TEST_F(NetworkManagerScenario, HangUpDeactivatesTheOwnActivation)
{
    mock->AddUpConnection("Wired", "802-3-ethernet", "192.168.1.20");
    TagRas ras(app);
    int disconnected = 0;
    ras.OnDisconnected = [&](TagRas&) { ++disconnected; };
    ras.SetService("Office VPN");
    ras.Dial();
    ASSERT_TRUE(ras.Connected());
    ras.HangUp();
    EXPECT_EQ(disconnected, 1);
    EXPECT_FALSE(ras.Connected());
    const std::vector<std::string> expected = {"activate Office VPN", "deactivate Office VPN"};
    EXPECT_EQ(mock->WaitForRecord(expected), expected);
    ras.SetService("Wired");
    EXPECT_TRUE(ras.IsConnected());
}

// While a dial runs, its secret agent answers NetworkManager alone.
TEST_F(NetworkManagerScenario, SecretAgentAnswersNoStranger)
{
    mock->SetActivationPlan("Office VPN", "1@50");
    TagRas ras(app);
    ras.SetService("Office VPN");
    ras.Password = JobPassword;
    ras.SetTimeOut(0);
    EXPECT_THROW(ras.Dial(), ETimedOutError); // the attempt goes on
    EXPECT_EQ(mock->AskAgentsAsStranger("/org/freedesktop/NetworkManager/Settings/0"),
              std::vector<std::string>{"org.freedesktop.NetworkManager.SecretAgent.NotAuthorized"});
}

// With the simulated RAS library on the search path, the library is chosen
// although NetworkManager is on the bus.
TEST_F(RasTest, LibraryIsChosenOverNetworkManager)
{
    NmMock mock;
    mock.AddProfile("Office VPN", "vpn");
    UseScenario("entry = Work\n");
    auto ras = MakeRas();
    EXPECT_EQ(ras->EntryNames(), std::vector<std::string>{"Work"});
}

// Without NetworkManager: the quiet paths of a missing library, nothing
// printed, and no wait. Asked once per process: the D-Bus library reads the
// bus address once.
void ExpectQuiet(platform::Application& app)
{
    ::testing::internal::CaptureStderr();
    const auto start = platform::Application::tickCount();
    {
        TagRas ras(app);
        ras.ForceService = false;
        ras.SetService("Office VPN");
        EXPECT_TRUE(ras.EntryNames().empty());
        EXPECT_EQ(ras.Service(), "");
        EXPECT_FALSE(ras.IsConnected());
        ras.Dial(); // an empty Service: counted as connected without a dial
        EXPECT_TRUE(ras.Connected());
        EXPECT_FALSE(ras.OwnDial());
        EXPECT_EQ(ras.LastError(), 0u);
    }
    // A start of NetworkManager through the bus would take the bus's 25
    // seconds to fail.
    EXPECT_LT(platform::Application::tickCount() - start, 10000) << "waited for NetworkManager";
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(NetworkManagerAbsent, QuietWithoutStartingIt)
{
    dialuptest::PrivateSystemBusAddress();
    platform::Application app;
    ExpectQuiet(app);
    EXPECT_FALSE(dialuptest::NetworkManagerStartRequested());
}

TEST(NoSystemBus, QuietAtOnce)
{
    const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (!address || std::string(address).find("/nonexistent/") == std::string::npos)
        GTEST_SKIP() << "run through ctest, which points DBUS_SYSTEM_BUS_ADDRESS nowhere";
    platform::Application app;
    ExpectQuiet(app);
}

} // namespace
