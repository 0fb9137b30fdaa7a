// Dial against the simulated RAS library: the cases that dial nothing, the
// failures, the notifications during and after the wait, and the time-out.

#include "ras_test_support.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialog>
#include <QEventLoop>
#include <QTimer>
#include <QWindow>

#include <chrono>

using dialup::ERASError;
using dialup::ETimedOutError;
using dialup::TagRas;
using dialuptest::RasTest;

namespace {

// What ConnHandle gives while no connection is held.
constexpr std::uint32_t None = 0xFFFFFFFFu;
// Name, phone number, stored user, stored password, domain and callback number, in this order. The
// recorded dial further down shows the number, the domain and the callback number being used,
// while the job's user and password take the place of the stored ones.
const std::string Phonebook = "entry = Work | 5551234 | stored-user | stored-secret | CORP | 5550000\n";

// Records what the component reports through its two events.
struct Observer {
    // The handlers keep a pointer to this object, so it must not be copied or moved, and it has to
    // live as long as the component may still report.
    explicit Observer(TagRas& ras)
    {
        ras.OnStatusChange = [this](TagRas&, const std::string& text) { statusTexts.push_back(text); };
        ras.OnDisconnected = [this](TagRas&) { ++disconnected; };
    }
    std::vector<std::string> statusTexts;
    int disconnected = 0;
};

// --------------------------------------------------------- nothing dialled

struct QuietCase {
    // A case in which Dial returns without an error and without dialling.
    const char* name;
    std::string scenario;
    std::string service;
    bool connected; // the component counts itself connected afterwards
    std::uint32_t handle;
};

class DialWithoutDiallingTest : public RasTest, public ::testing::WithParamInterface<QuietCase> {};

TEST_P(DialWithoutDiallingTest, ReturnsWithoutDialling)
{
    const QuietCase& c = GetParam();
    // The event would let a dial succeed at once. Should Dial wrongly go ahead, the test sees a
    // connection and a recorded call instead of running into the time-out.
    UseScenario(Phonebook + c.scenario + "dial.event = 8192 | 10\n");
    auto ras = MakeRas(c.service);
    Observer observer(*ras);
    ras->Dial();
    // An empty service counts as connected although no handle is held, so Connected alone does not
    // prove that there is a line.
    EXPECT_EQ(ras->Connected(), c.connected);
    EXPECT_FALSE(ras->OwnDial());
    EXPECT_EQ(ras->ConnHandle(), c.handle);
    EXPECT_EQ(ras->LastError(), 0u);
    // Not even the entry's parameters are read: the decision to stay quiet comes before the first
    // step of dialling.
    EXPECT_TRUE(Calls("RasGetEntryDialParamsA").empty());
    EXPECT_TRUE(Calls("RasDialA").empty());
    EXPECT_TRUE(Calls("RasHangUpA").empty());
    EXPECT_TRUE(observer.statusTexts.empty());
}

// Dial needs all three functions present before it starts, and returns unconnected if one is
// missing. That includes RasSetEntryDialParamsA, which a successful dial does not call, as
// ConnectsAfterSeveralStates shows.
INSTANTIATE_TEST_SUITE_P(
    Cases, DialWithoutDiallingTest,
    ::testing::Values(
        QuietCase{"EmptyService", "", "", true, None},
        QuietCase{"AlreadyConnected", "connection = Work | 7 |\n", "Work", true, 7},
        QuietCase{"GetDialParamsMissing", "missing = RasGetEntryDialParamsA\n", "Work", false, None},
        QuietCase{"SetDialParamsMissing", "missing = RasSetEntryDialParamsA\n", "Work", false, None},
        QuietCase{"DialMissing", "missing = RasDialA\n", "Work", false, None}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RasTest, AnyIpConnectionCountsWithTheAgentsSetting)
{
    UseScenario(Phonebook + "connection = Other | 9 | 10.0.0.9\n");
    auto ras = MakeRas("Work");
    // With ForceService off the name no longer decides: the connection of another entry is enough
    // because it has an IP address.
    ras->ForceService = false;
    ras->Dial();
    EXPECT_TRUE(ras->Connected());
    EXPECT_FALSE(ras->OwnDial());
    EXPECT_EQ(ras->ConnHandle(), 9u);
    EXPECT_TRUE(Calls("RasDialA").empty());
}

// --------------------------------------------------------------- failures

struct FailureCase {
    // A dial that ends in an error, with the hang-ups and dials that the library should have
    // recorded by then.
    const char* name;
    std::string scenario;
    std::uint32_t code;
    std::string message;
    std::vector<std::string> hangUps; // recorded RasHangUpA calls
    int dials;                        // recorded RasDialA calls
};

class DialFailureTest : public RasTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(DialFailureTest, RaisesAfterHangingUpWhatItStarted)
{
    const FailureCase& c = GetParam();
    UseScenario(Phonebook + c.scenario);
    auto ras = MakeRas("Work");
    Observer observer(*ras);
    const auto error = dialuptest::RasErrorOf([&] { ras->Dial(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->ErrorCode, c.code);
    EXPECT_EQ(std::string(error->what()), c.message);
    EXPECT_EQ(ras->LastError(), c.code);
    EXPECT_EQ(Calls("RasHangUpA"), c.hangUps);
    // One OnDisconnected for each hang-up, and none where no dial was begun.
    EXPECT_EQ(observer.disconnected, static_cast<int>(c.hangUps.size()));
    EXPECT_EQ(static_cast<int>(Calls("RasDialA").size()), c.dials);
    EXPECT_FALSE(ras->Connected());
    EXPECT_EQ(ras->ConnHandle(), None);
    // The flag stays set after a failure, even when the entry could not be read and RasDialA was
    // not reached.
    EXPECT_TRUE(ras->OwnDial());
}

// RefusedAtOnce hangs up although RasDialA itself failed, because that call had already given out
// handle 77. The third number of a dial.event is an error code: "2 | 20 | 678" reports state 2
// together with error 678. Where the scenario names no handle, the simulated library gives 4096.
// In WrongPassword the component's password is not "right", and the dial ends with 691.
INSTANTIATE_TEST_SUITE_P(
    Cases, DialFailureTest,
    ::testing::Values(
        FailureCase{"DialParamsUnreadable", "fail.RasGetEntryDialParamsA = 625\nerror.625 = Phonebook is locked\n", 625,
                    "Phonebook is locked", {}, 0},
        FailureCase{"RefusedAtOnce", "fail.RasDialA = 633\ndial.handle = 77\n", 633, "RAS error no 633",
                    {"RasHangUpA handle=77"}, 1},
        FailureCase{"ErrorNotified", "dial.event = 0 | 20\ndial.event = 2 | 20 | 678\n", 678,
                    "The remote end does not answer.", {"RasHangUpA handle=4096"}, 1},
        FailureCase{"WrongPassword", "dial.password = right\ndial.event = 0 | 20\ndial.event = 8192 | 20\n", 691,
                    "The user name or the password was refused.", {"RasHangUpA handle=4096"}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- success

TEST_F(RasTest, ConnectsAfterSeveralStates)
{
    // Of these states only 2 gets its text from the scenario, through string 122. State 7 has no
    // text but is still reported, as an empty one.
    UseScenario(Phonebook
                + "dial.password = job-secret\n"
                  "string.122 = Calling the number\n"
                  "dial.event = 0 | 20\n"
                  "dial.event = 2 | 20\n"
                  "dial.event = 7 | 20\n"
                  "dial.event = 5 | 20\n"
                  "dial.event = 14 | 20\n"
                  "dial.event = 8192 | 20\n");
    {
        // The lower-case name is accepted and kept as given, which is why the recorded dial says
        // entry=work.
        auto ras = MakeRas("work");
        ras->UserName = "job-user";
        ras->Password = "job-secret";
        Observer observer(*ras);
        ras->Dial();

        // One text for each event, in the order of the events, and the last one arrives before
        // Dial returns.
        EXPECT_EQ(observer.statusTexts,
                  (std::vector<std::string>{"Initializing...", "Calling the number", "",
                                            "Verifying user name and password",
                                            "User name and password verified", "Successfully connected"}));
        EXPECT_TRUE(ras->Connected());
        EXPECT_TRUE(ras->OwnDial());
        EXPECT_EQ(ras->ConnHandle(), 4096u);
        EXPECT_EQ(ras->LastError(), 0u);
        // The entry's own numbers and domain, the job's user name and password.
        EXPECT_EQ(Calls("RasDialA"),
                  std::vector<std::string>{"RasDialA entry=work phone=5551234 callback=5550000 user=job-user "
                                           "password=(10 chars, matches) domain=CORP"});
        // The job's user name and password serve this dial alone; the entry in the phonebook is
        // not rewritten.
        EXPECT_TRUE(Calls("RasSetEntryDialParamsA").empty());

        // The new connection is the one held, so only its IP address
        // counts for it.
        EXPECT_FALSE(ras->IsConnected());
        // The held handle is skipped when names are compared, so the answer changes to true once
        // the IP pass is allowed.
        ras->ForceService = false;
        EXPECT_TRUE(ras->IsConnected());
    }
    // Destroyed while connected: the connection stays up.
    EXPECT_TRUE(Calls("RasHangUpA").empty());
    // A second component that holds no handle yet finds the first one's connection through the
    // library.
    auto again = MakeRas();
    again->SetService("Work");
    EXPECT_TRUE(again->IsConnected());
    EXPECT_EQ(again->ConnHandle(), 4096u);
}

TEST_F(RasTest, OwnDialIsHungUpOnRequest)
{
    UseScenario(Phonebook + "dial.event = 8192 | 10\n");
    auto ras = MakeRas("Work");
    Observer observer(*ras);
    ras->Dial();
    ASSERT_TRUE(ras->Connected());
    ras->HangUp();
    // Unlike a connection that was merely found, one that the component dialled is really hung up
    // and reported once.
    EXPECT_EQ(Calls("RasHangUpA"), std::vector<std::string>{"RasHangUpA handle=4096"});
    EXPECT_EQ(observer.disconnected, 1);
    EXPECT_FALSE(ras->Connected());
    EXPECT_EQ(ras->ConnHandle(), None);
    // HangUp clears the connection and the handle but not this flag, so it tells who dialled last,
    // not whether a line is up.
    EXPECT_TRUE(ras->OwnDial());
    EXPECT_FALSE(ras->IsConnected());
}

// The user name and password set on the component, and the form in which the simulated library
// records them.
struct CredentialsCase {
    const char* name;
    std::string user;
    std::string password;
    std::string recordedUser;
    std::string recordedPassword;
};

class DialCredentialsTest : public RasTest, public ::testing::WithParamInterface<CredentialsCase> {};

TEST_P(DialCredentialsTest, ReplaceTheStoredOnesCutAt256)
{
    const CredentialsCase& c = GetParam();
    // The library is told to expect the first 256 characters, so "matches" in the record proves
    // that the cut keeps the beginning. The record itself holds the length and not the password.
    UseScenario(Phonebook + "dial.password = " + c.password.substr(0, 256) + "\ndial.event = 8192 | 10\n");
    auto ras = MakeRas("Work");
    ras->UserName = c.user;
    ras->Password = c.password;
    ras->Dial();
    EXPECT_TRUE(ras->Connected());
    EXPECT_EQ(Calls("RasDialA"),
              std::vector<std::string>{"RasDialA entry=Work phone=5551234 callback=5550000 user=" + c.recordedUser
                                       + " password=" + c.recordedPassword + " domain=CORP"});
    // The caller's values are not changed by the cut.
    EXPECT_EQ(ras->Password, c.password);
}

// Runs through a to z again and again, so 28 characters end in "zab". Pattern(256) is the
// beginning of Pattern(300), which lets the cut be checked by a plain comparison.
std::string Pattern(std::size_t length)
{
    std::string text;
    for (std::size_t i = 0; i < length; ++i)
        text += static_cast<char>('a' + i % 26);
    return text;
}

// Empty values replace the stored ones too: the record shows no user, not stored-user. 256
// characters pass whole, while 300 and 301 are both cut to 256.
INSTANTIATE_TEST_SUITE_P(
    Cases, DialCredentialsTest,
    ::testing::Values(
        CredentialsCase{"Empty", "", "", "", "(0 chars, matches)"},
        CredentialsCase{"Exactly256", Pattern(256), Pattern(256), Pattern(256), "(256 chars, matches)"},
        CredentialsCase{"LongerCut", Pattern(300), Pattern(301), Pattern(256), "(256 chars, matches)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RasTest, PasswordAppearsInNoTextTheComponentGivesOut)
{
    const std::string password = "Pw-4d1a7c";
    // One scenario for each way a dial can end, since each way gives out different texts.
    const std::string outcomes[] = {
        "dial.event = 0 | 10\ndial.event = 8192 | 10\n", // connects
        "dial.event = 5 | 10 | 691\n",                   // refused by the far end
        "fail.RasDialA = 633\n",                          // refused at once
        "fail.RasGetEntryDialParamsA = 625\n",            // entry unreadable
        "",                                               // no answer
    };
    for (const std::string& outcome : outcomes) {
        SCOPED_TRACE(outcome);
        UseScenario(Phonebook + "error.691 = Access denied\n" + outcome);
        ::testing::internal::CaptureStderr();
        std::string texts;
        {
            auto ras = MakeRas("Work");
            // Keeps the last outcome short, in which no notification arrives.
            ras->SetTimeOut(0);
            ras->UserName = "job-user";
            ras->Password = password;
            ras->OnStatusChange = [&](TagRas&, const std::string& text) { texts += text + '\n'; };
            try {
                ras->Dial();
            } catch (const std::exception& e) {
                texts += e.what();
            }
            // When the dial has connected, the earlier service stays and no box appears; the
            // status texts fill that outcome instead.
            ras->SetService("No such entry"); // the one box the component shows
        }
        texts += ::testing::internal::GetCapturedStderr();
        // Guards against an empty proof: without any text, the search for the password would pass
        // without having looked at anything.
        EXPECT_FALSE(texts.empty());
        EXPECT_EQ(texts.find(password), std::string::npos) << texts;
    }
}

// ---------------------------------------------------------- notifications

TEST_F(RasTest, ErrorWhileConnectedLeavesThroughTheWaitWithoutHangUp)
{
    // Connected and an error in one notification: the handler raises, and
    // the error leaves the dial's wait at once.
    UseScenario(Phonebook + "dial.event = 8192 | 20 | 628\n");
    auto ras = MakeRas("Work");
    Observer observer(*ras);
    // Dial raises although the line is up, so a caller may not take an error to mean that there is
    // no connection.
    const auto error = dialuptest::RasErrorOf([&] { ras->Dial(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->ErrorCode, 628u);
    // The status is reported before the error is raised, so the text is there even though Dial did
    // not return normally.
    EXPECT_EQ(observer.statusTexts, std::vector<std::string>{"Successfully connected"});
    EXPECT_TRUE(ras->Connected());
    EXPECT_EQ(ras->LastError(), 628u);
    EXPECT_TRUE(Calls("RasHangUpA").empty());
    EXPECT_EQ(observer.disconnected, 0);
}

TEST_F(RasTest, ErrorAfterTheDialReachesTheExceptionHook)
{
    // The first event lets Dial return; the second carries error 629 and comes after that, when no
    // caller is left to receive an exception.
    UseScenario(Phonebook + "dial.event = 8192 | 10\ndial.event = 3 | 1800 | 629\n");
    auto ras = MakeRas("Work");
    std::vector<std::string> hooked;
    // Set before the dial, so that the hook is in place whenever the late error arrives.
    app.setExceptionHook([&](const std::exception& e) { hooked.push_back(e.what()); });
    ras->Dial();
    ASSERT_TRUE(ras->Connected());

    // Dispatched by a loop that is not one of the application's waits.
    const auto deadline = platform::Application::tickCount() + 5000;
    // Runs in slices of 100 ms, so the test goes on soon after the hook was called and gives up
    // after five seconds.
    while (hooked.empty() && platform::Application::tickCount() < deadline) {
        QEventLoop loop;
        QTimer::singleShot(100, &loop, &QEventLoop::quit);
        loop.exec();
    }
    EXPECT_EQ(hooked, std::vector<std::string>{"RAS error no 629"});
    EXPECT_EQ(ras->LastError(), 629u);
    // As with an error during the wait, the component goes on counting itself connected.
    EXPECT_TRUE(ras->Connected());
}

// --------------------------------------------------------------- time-out

struct TimeOutCase {
    // A time-out setting in seconds and the shortest wait accepted for it in milliseconds.
    const char* name;
    int timeOut;
    int minimumMs; // the wait lasts at least this long
};

class DialTimeOutTest : public RasTest, public ::testing::WithParamInterface<TimeOutCase> {};

TEST_P(DialTimeOutTest, NoAnswerTimesOutAndLeavesTheAttempt)
{
    const TimeOutCase& c = GetParam();
    // A handle but no event: the attempt starts and nothing is ever notified.
    UseScenario(Phonebook + "dial.handle = 31\n");
    auto ras = MakeRas("Work");
    ras->SetTimeOut(c.timeOut);
    // The value is kept as set, even a negative one; how it is treated shows only in the wait.
    EXPECT_EQ(ras->TimeOut(), c.timeOut);
    const auto start = platform::Application::tickCount();
    try {
        ras->Dial();
        FAIL() << "no ETimedOutError";
    } catch (const ETimedOutError& e) {
        EXPECT_STREQ(e.what(), "Dial-up connection timed out");
    }
    // Only a lower bound, with 100 ms of slack for the clock; a slow machine cannot make this
    // fail.
    EXPECT_GE(platform::Application::tickCount() - start, c.minimumMs);
    EXPECT_TRUE(Calls("RasHangUpA").empty());
    EXPECT_TRUE(ras->OwnDial());
    EXPECT_FALSE(ras->Connected());
    // In contrast to a RAS error, a time-out neither hangs up nor drops the handle, so the attempt
    // can still be followed.
    EXPECT_EQ(ras->ConnHandle(), 31u);
    // The time-out is the component's own and leaves no RAS code.
    EXPECT_EQ(ras->LastError(), 0u);
}

// Zero and negative settings do not return at once: they too must wait for about a second, hence
// 900 ms for both.
INSTANTIATE_TEST_SUITE_P(
    Cases, DialTimeOutTest,
    ::testing::Values(TimeOutCase{"TwoSeconds", 2, 1900}, TimeOutCase{"Zero", 0, 900},
                      TimeOutCase{"Negative", -3, 900}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RasTest, TimedOutAttemptMayStillConnectLater)
{
    UseScenario(Phonebook + "dial.event = 8192 | 2600\n");
    auto ras = MakeRas("Work");
    // The shortest wait, so that it ends before the event, which is set to come later.
    ras->SetTimeOut(0);
    EXPECT_THROW(ras->Dial(), ETimedOutError);
    ASSERT_FALSE(ras->Connected());
    const auto deadline = platform::Application::tickCount() + 5000;
    // Notifications arrive through the event loop, so the test has to keep it turning. The loop
    // ends as soon as the component is connected, or after five seconds.
    while (!ras->Connected() && platform::Application::tickCount() < deadline)
        app.waitForEvents(100);
    EXPECT_TRUE(ras->Connected());
    EXPECT_EQ(ras->ConnHandle(), 4096u);
}

TEST_F(RasTest, ClosingApplicationEndsTheWaitAndLeavesTheAttempt)
{
    UseScenario(Phonebook);
    auto ras = MakeRas("Work");
    // Far longer than the ten seconds allowed below, so that an early end can only come from the
    // closing.
    ras->SetTimeOut(30);
    // Fires while Dial is waiting, which works because that wait dispatches events.
    QTimer::singleShot(200, [this] { app.setTerminating(); });
    const auto start = platform::Application::tickCount();
    // Closing is reported with the same error type as a real time-out, so a caller cannot tell
    // them apart by the type.
    EXPECT_THROW(ras->Dial(), ETimedOutError);
    EXPECT_LT(platform::Application::tickCount() - start, 10000) << "waited for the time-out";
    EXPECT_TRUE(Calls("RasHangUpA").empty());
    EXPECT_TRUE(ras->OwnDial());
    EXPECT_EQ(ras->ConnHandle(), 4096u);
}

TEST_F(RasTest, NextDialStartsFromAFreshState)
{
    // A timed-out attempt, then a dial that connects: the reset clears the
    // time-out of the first.
    UseScenario(Phonebook);
    auto ras = MakeRas("Work");
    ras->SetTimeOut(0);
    EXPECT_THROW(ras->Dial(), ETimedOutError);
    // The second attempt gets a handle of its own: 50 at the end shows that the 4096 of the first
    // was replaced.
    UseScenario(Phonebook + "dial.handle = 50\ndial.event = 8192 | 10\n");
    ras->SetTimeOut(120);
    // Were the first time-out still marked, this call would raise again instead of connecting.
    ras->Dial();
    EXPECT_TRUE(ras->Connected());
    EXPECT_EQ(ras->ConnHandle(), 50u);
}

// ----------------------------------------------------- MinimizeAtConnect

class MinimizeAtConnectTest : public RasTest, public ::testing::WithParamInterface<bool> {};

TEST_P(MinimizeAtConnectTest, MinimizesTheDialogOnlyWhenAsked)
{
    const bool minimize = GetParam();
    UseScenario(Phonebook + "dial.event = 8192 | 10\n");
    QDialog dialog;
    dialog.show();
    // A dialog has no window handle until its native window is created, which show brings about.
    // The handle is dereferenced below, hence the assertion.
    ASSERT_NE(dialog.windowHandle(), nullptr);
    auto ras = MakeRas("Work");
    ras->MinimizeAtConnect = minimize;
    ras->Dial();
    // Lets pending events run, so that a change of the window state has arrived before it is read.
    app.processMessages();
    EXPECT_EQ(dialog.windowHandle()->windowState(), minimize ? Qt::WindowMinimized : Qt::WindowNoState);
}

// Runs the test with the setting off and on; the off case shows that connecting by itself leaves
// the dialog alone.
INSTANTIATE_TEST_SUITE_P(Setting, MinimizeAtConnectTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "On" : "Off"; });

} // namespace
