// Line ends of text transfers, as tables: every input converted whole and
// cut into chunks at every place, so that a CR LF split between two chunks
// is tested wherever it can fall.

#include "ftp/line_ends.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Converts the chunks one by one, each into a buffer of exactly the room
// the converter asks for (an overrun shows under the sanitizers).
std::string ToLocal(const std::vector<std::string>& chunks)
{
    ftp::TextToLocal converter;
    std::string result;
    for (const auto& chunk : chunks) {
        std::vector<char> out(chunk.size() + 1);
        result.append(out.data(), converter.convert(chunk.data(), chunk.size(), out.data()));
    }
    char last[1];
    result.append(last, converter.finish(last));
    return result;
}

std::string ToWire(const std::vector<std::string>& chunks)
{
    ftp::TextToWire converter;
    std::string result;
    for (const auto& chunk : chunks) {
        std::vector<char> out(2 * chunk.size() + 1);
        result.append(out.data(), converter.convert(chunk.data(), chunk.size(), out.data()));
    }
    return result;
}

// The input whole, and cut at every one and every two places.
std::vector<std::vector<std::string>> Cuts(const std::string& text)
{
    std::vector<std::vector<std::string>> cuts{{text}};
    for (std::size_t a = 0; a <= text.size(); ++a) {
        cuts.push_back({text.substr(0, a), text.substr(a)});
        for (std::size_t b = a; b <= text.size(); ++b)
            cuts.push_back({text.substr(0, a), text.substr(a, b - a), text.substr(b)});
    }
    return cuts;
}

struct Case {
    std::string in;
    std::string out;
};

TEST(LineEnds, ReceivedTextGetsLocalLineEnds)
{
    const Case cases[] = {
        {"", ""},
        {"a\r\nb\r\n", "a\nb\n"},
        {"a\nb\n", "a\nb\n"},          // bare LF: already local
        {"a\rb", "a\rb"},              // a CR alone stays
        {"a\r", "a\r"},                // also at the very end
        {"\r\n\r\n\r\n", "\n\n\n"},    // only line ends
        {"\r\r\n", "\r\n"},
        {"\r\r", "\r\r"},
        {"\n\r", "\n\r"},
        {"x\r\n\r\ny", "x\n\ny"},
    };
    for (const auto& c : cases)
        for (const auto& chunks : Cuts(c.in))
            ASSERT_EQ(ToLocal(chunks), c.out) << testing::PrintToString(chunks);
}

TEST(LineEnds, TextToSendGetsWireLineEnds)
{
    const Case cases[] = {
        {"", ""},
        {"a\nb\n", "a\r\nb\r\n"},
        {"a\r\nb\r\n", "a\r\nb\r\n"},  // CR LF goes out as it is
        {"\n\n\n", "\r\n\r\n\r\n"},     // only line ends
        {"a\r", "a\r"},
        {"a\rb\n", "a\rb\r\n"},
        {"\r\r\n", "\r\r\n"},
        {"\r\n\n", "\r\n\r\n"},
        {"\n\r", "\r\n\r"},
    };
    for (const auto& c : cases)
        for (const auto& chunks : Cuts(c.in))
            ASSERT_EQ(ToWire(chunks), c.out) << testing::PrintToString(chunks);
}

// Random text of line-end bytes, cut at random places: the chunks give what
// the whole gives, and text sent and received again has LF line ends.
TEST(LineEnds, ChunksGiveWhatTheWholeGives)
{
    std::mt19937 random(5);
    const char alphabet[] = {'\r', '\n', 'x'};
    for (int round = 0; round < 2000; ++round) {
        std::string text(random() % 40, 'x');
        for (char& c : text)
            c = alphabet[random() % 3];
        std::vector<std::string> chunks;
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t n = 1 + random() % 5;
            chunks.push_back(text.substr(at, n));
            at += n;
        }
        ASSERT_EQ(ToLocal(chunks), ToLocal({text})) << testing::PrintToString(text);
        ASSERT_EQ(ToWire(chunks), ToWire({text})) << testing::PrintToString(text);
        // Sent and received again, each line end is LF.
        std::string local;
        for (std::size_t i = 0; i < text.size(); ++i)
            if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
                local.push_back(text[i]);
        ASSERT_EQ(ToLocal({ToWire({text})}), local) << testing::PrintToString(text);
    }
}

} // namespace
