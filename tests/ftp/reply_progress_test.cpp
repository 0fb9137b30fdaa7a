// Reply codes, continuation lines and the progress percentage, as tables.

#include "ftp/progress.h"
#include "ftp/reply.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

namespace {

TEST(Reply, CodeIsTheLeadingDigits)
{
    const struct {
        const char* line;
        int code;
    } cases[] = {
        {"220 Ready", 220}, {"421-Going away", 421}, {"550", 550}, {"", 0}, {"hello", 0},
        {" 220 indented", 0}, {"1234567890123 long", 1234567890}, {"99999999999", std::numeric_limits<int>::max()},
        {"07 odd", 7},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ftp::ReplyCode(c.line), c.code) << c.line;
}

TEST(Reply, ContinuationLines)
{
    const struct {
        const char* first;
        const char* last;
        bool continues;
    } cases[] = {
        {"220 Ready", "220 Ready", false},
        {"220-Welcome", "220-Welcome", true},
        {"220-Welcome", " indented text", true},
        {"220-Welcome", "free text inside", true},
        {"220-Welcome", "230-other code, hyphen", true},
        {"220-Welcome", "220 Ready", false},
        {"220-Welcome", "221 another code ends it", false},
        {"220-Welcome", "220", false},
        {"220 Ready", " a blank starts a continuation", true},
        {"220 Ready", "abc-fourth character hyphen", true},
        {"garbage", "garbage", false},
        {" blank first", " blank first", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ftp::ReplyContinues(c.first, c.last), c.continues) << c.first << " / " << c.last;
}

TEST(Progress, PercentageTable)
{
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    const struct {
        std::int64_t count;
        std::int64_t expected;
        std::optional<int> percent;
    } cases[] = {
        {999, 1000, 99},
        {1000, 1000, 100},
        {700, 1000, 70},
        {29, 100, 29}, // exact, where 0.29 * 100 in floating point is 28.999...
        {0, 1, 0},
        {1, 1, 100},
        {2, 1, std::nullopt},
        {1001, 1000, 100}, // 100.1, truncated
        {1010, 1000, std::nullopt},
        {-1, 1000, 0},     // -0.1, truncated toward zero
        {-10, 1000, std::nullopt},
        {5, 0, std::nullopt},
        {kMax / 2, kMax, 49},
        {kMax, kMax, 100},
        {3'000'000'000LL, 6'000'000'000LL, 50}, // beyond 32 bits
    };
    for (const auto& c : cases)
        EXPECT_EQ(ftp::ProgressPercent(c.count, c.expected), c.percent) << c.count << "/" << c.expected;
}

} // namespace
