// Without any RAS library (the plain Linux case): the component stays quiet.
// These tests run without the simulated library on the search path.

#include "dialup/ag_ras.h"
#include "platform/application.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace {

using dialup::TagRas;

class NoRasLibrary : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (void* library = dlopen("rasapi32.dll", RTLD_NOW | RTLD_LOCAL)) {
            dlclose(library);
            GTEST_SKIP() << "a rasapi32.dll is on the library search path";
        }
    }
    platform::Application app;
};

TEST_F(NoRasLibrary, NothingIsReportedAndNothingDialled)
{
    ::testing::internal::CaptureStderr();
    TagRas ras(app);
    int events = 0;
    ras.OnStatusChange = [&](TagRas&, const std::string&) { ++events; };
    ras.OnDisconnected = [&](TagRas&) { ++events; };

    EXPECT_TRUE(ras.RefreshEntries().empty());
    EXPECT_FALSE(ras.HasEntries());
    ras.SetService("Work");
    EXPECT_EQ(ras.Service(), "");
    ras.ForceService = false;
    EXPECT_FALSE(ras.IsConnected());
    EXPECT_EQ(ras.ConnHandle(), 0xFFFFFFFFu);

    // An empty Service: counted as connected, without dialling.
    ras.Dial();
    EXPECT_TRUE(ras.Connected());
    EXPECT_FALSE(ras.OwnDial());
    ras.HangUp();
    EXPECT_TRUE(ras.Connected()); // no RasHangUpA: nothing changes

    EXPECT_EQ(ras.StatusText(8192), "Successfully connected");
    EXPECT_EQ(ras.LastError(), 0u);
    EXPECT_EQ(events, 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(NoRasLibrary, ErrorTextIsEmpty)
{
    const dialup::ERASError error(691);
    EXPECT_EQ(error.ErrorCode, 691u);
    EXPECT_STREQ(error.what(), "");
}

} // namespace
