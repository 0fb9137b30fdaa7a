// Retries run by the built agent with its real 10-second pause: a binary
// row whose first transfer breaks on pyftpdlib is continued where it broke,
// in each direction. Which commands a retry sends in every other case is
// tested in process (transfer_driver_test.cpp).

#include "e2e_support.h"

#include <gtest/gtest.h>

using namespace jobtest;

namespace {

class RetryAfterThePause : public ::testing::TestWithParam<bool> {};

TEST_P(RetryAfterThePause, ContinuesTheBrokenFile)
{
    const bool upload = GetParam();
    const std::string data = BinaryData(100000);
    FaultyPyFtpd server({{upload ? "STOR" : "RETR", "f.bin", 40000}});
    AgentJob agent;
    const std::string folder = agent.folder("local");
    const std::string local = folder + "/f.bin";
    const std::string remote = server.rootPath("f.bin");
    WriteFile(upload ? local : remote, data);
    agent.write(JobSpec()
                    .server(server.host(), server.port(), server.user(), server.password())
                    .set("Files", "Type", upload ? "1" : "0")
                    .set("Files", "Num", "1")
                    .entry(1, upload ? local : "f.bin", upload ? "" : folder));
    const JobRun run = agent.run();

    ASSERT_TRUE(run.result.finished);
    EXPECT_EQ(run.result.exitCode, 0);
    EXPECT_EQ(run.finished, "1");
    EXPECT_TRUE(run.jobDeleted);
    EXPECT_TRUE(ReadFile(upload ? remote : local) == data) << "the transferred file differs from its source";
    const std::string step = upload ? "Upload [TRANSFER]: " : "Download [TRANSFER]: ";
    EXPECT_TRUE(LinesInOrder(run.lines, {step + "*** Failed  *", step + "Try nr. 1  f.bin",
                                         upload ? "* [TRANSFER]: APPE f.bin" : "* [TRANSFER]: REST RETR f.bin",
                                         "* [TRANSFER]: 226 Transfer complete."}));
    EXPECT_FALSE(AnyLineContains(run.lines, "Try nr. 2"));
}

INSTANTIATE_TEST_SUITE_P(Pyftpdlib, RetryAfterThePause, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Upload" : "Download"); });

} // namespace
