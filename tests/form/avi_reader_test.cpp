#include "platform/avi_reader.h"

#include "image_files.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <fstream>
#include <functional>
#include <iterator>
#include <set>

namespace {

using platform::AviClip;
using platform::AviError;
using platform::ParseAvi;

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string GeneratedClip()
{
    return ReadAll(AGENT_ASSETS_DIR "/working.avi");
}

constexpr std::uint32_t kOpaque = 0xFF000000u;

// A 5 by 3 picture (an odd width, so rows carry padding) over a palette of
// four colours, top row first.
const std::vector<std::uint32_t> kPalette{0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
const std::vector<std::uint32_t> kIndices{
    0, 1, 2, 3, 0,
    1, 1, 1, 1, 1,
    3, 2, 1, 0, 3,
};
constexpr int kW = 5;
constexpr int kH = 3;

std::vector<std::uint32_t> ExpectedArgb()
{
    std::vector<std::uint32_t> out;
    for (std::uint32_t i : kIndices)
        out.push_back(kOpaque | kPalette[i]);
    return out;
}

struct Encoding {
    const char* name;
    int bitCount;
    std::uint32_t compression;
};

class AviEncodings : public ::testing::TestWithParam<Encoding> {};

TEST_P(AviEncodings, DecodeToTheSamePicture)
{
    const Encoding e = GetParam();
    assetgen::AviLayout layout;
    layout.width = kW;
    layout.height = kH;
    layout.bitCount = e.bitCount;
    layout.compression = e.compression;
    layout.microSecPerFrame = 50000;
    if (e.bitCount == 24) {
        std::vector<std::uint32_t> rgb;
        for (std::uint32_t i : kIndices)
            rgb.push_back(kPalette[i]);
        layout.frames = {assetgen::PackDib(rgb, kW, kH, 24)};
    } else {
        layout.palette = kPalette;
        if (e.bitCount == 4) // a four-bit palette may list fewer colours than 16
            layout.palette.resize(4);
        layout.frames = {e.compression == 1 ? assetgen::EncodeRle8(kIndices, kW, kH)
                                          : assetgen::PackDib(kIndices, kW, kH, e.bitCount)};
    }
    const AviClip clip = ParseAvi(assetgen::BuildAvi(layout));
    EXPECT_EQ(clip.width, kW);
    EXPECT_EQ(clip.height, kH);
    EXPECT_EQ(clip.frameMicroseconds, 50000);
    ASSERT_EQ(clip.frameCount(), 1);
    EXPECT_EQ(clip.frames[0], ExpectedArgb());
}

INSTANTIATE_TEST_SUITE_P(Formats, AviEncodings,
                         ::testing::Values(Encoding{"Rle8", 8, 1}, Encoding{"Indexed8", 8, 0},
                                           Encoding{"Indexed4", 4, 0}, Encoding{"Rgb24", 24, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AviReader, DecodesTheGeneratedClip)
{
    const AviClip clip = platform::LoadAviFile(AGENT_ASSETS_DIR "/working.avi");
    EXPECT_EQ(clip.width, 32);
    EXPECT_EQ(clip.height, 32);
    EXPECT_EQ(clip.frameCount(), 12);
    EXPECT_EQ(clip.frameMicroseconds, 83333);
    // Every frame is a different picture on the same background.
    std::set<std::vector<std::uint32_t>> distinct(clip.frames.begin(), clip.frames.end());
    EXPECT_EQ(distinct.size(), clip.frames.size());
    for (const auto& frame : clip.frames) {
        ASSERT_EQ(frame.size(), 32u * 32u);
        EXPECT_EQ(frame.front(), 0xFFD4D0C8u);
    }
}

// A clip of the 5 by 3 picture's size and palette, with RLE8 frames.
assetgen::AviLayout Rle8Layout()
{
    assetgen::AviLayout layout;
    layout.width = kW;
    layout.height = kH;
    layout.compression = 1;
    layout.palette = kPalette;
    return layout;
}

TEST(AviReader, Rle8FramesDrawOntoTheFrameBefore)
{
    assetgen::AviLayout layout = Rle8Layout();
    const std::string key = assetgen::EncodeRle8(kIndices, kW, kH);
    // Move 2 right and 1 up from the bottom-left corner, paint two pixels
    // of colour 2, end of bitmap.
    const std::string delta{'\0', '\2', '\2', '\1', '\2', '\2', '\0', '\1'};
    layout.frames = {key, delta, std::string()};
    const AviClip clip = ParseAvi(assetgen::BuildAvi(layout));
    ASSERT_EQ(clip.frameCount(), 3);

    std::vector<std::uint32_t> expected = ExpectedArgb();
    // Stored row 1 from the bottom is picture row 1 of 3.
    expected[1 * kW + 2] = kOpaque | kPalette[2];
    expected[1 * kW + 3] = kOpaque | kPalette[2];
    EXPECT_EQ(clip.frames[1], expected);
    // A frame chunk without data repeats the frame before it.
    EXPECT_EQ(clip.frames[2], expected);
}

TEST(AviReader, Rle8RunsPastTheRightEdgeAreClipped)
{
    assetgen::AviLayout layout = Rle8Layout();
    // The bottom line: three pixels of colour 1, then so many runs and
    // moves to the right that they add up to more than any int can count,
    // a literal run beyond the edge, the end of the line, then two pixels
    // of colour 3 on the line above and the end of the bitmap.
    std::string frame{'\3', '\1'};
    const std::size_t runs = (std::size_t{1} << 31) / 255 + 2;
    frame.reserve(2 * runs + 16);
    for (std::size_t i = 0; i < runs; ++i)
        frame += i % 2 ? std::string{'\xff', '\2'} : std::string{'\0', '\2', '\xff', '\0'};
    frame += std::string{'\0', '\3', '\2', '\2', '\2', '\0', '\0', '\0', '\2', '\3', '\0', '\1'};
    layout.frames = {frame};
    const AviClip clip = ParseAvi(assetgen::BuildAvi(layout));
    ASSERT_EQ(clip.frameCount(), 1);

    std::vector<std::uint32_t> expected(kW * kH, kOpaque | kPalette[0]);
    for (int x = 0; x < 3; ++x)
        expected[2 * kW + x] = kOpaque | kPalette[1];
    for (int x = 0; x < 2; ++x)
        expected[1 * kW + x] = kOpaque | kPalette[3];
    EXPECT_EQ(clip.frames[0], expected);
}

TEST(AviReader, RejectsForeignFiles)
{
    std::string wave = GeneratedClip();
    wave.replace(8, 4, "WAVE");
    const std::string cases[] = {
        std::string(),
        "RIFF",
        "\x89PNG\r\n\x1a\n0000000000000000",
        "Just some text that happens to be long enough to look at.",
        wave,
    };
    for (const std::string& bytes : cases)
        EXPECT_THROW(ParseAvi(bytes), AviError) << bytes.substr(0, 12);
}

TEST(AviReader, RejectsTruncatedClips)
{
    const std::string whole = GeneratedClip();
    ASSERT_GT(whole.size(), 2000u);
    for (std::size_t cut : {std::size_t{11}, std::size_t{20}, std::size_t{200}, whole.size() / 2, whole.size() - 1}) {
        const std::string shortened = whole.substr(0, cut);
        EXPECT_THROW(ParseAvi(shortened), AviError) << "cut at " << cut;
        // The same with the RIFF size mended to the shorter length: the
        // chunk that was cut still gives it away.
        if (cut >= 12) {
            std::string mended = shortened;
            const auto size = static_cast<std::uint32_t>(cut - 8);
            for (int i = 0; i < 4; ++i)
                mended[4 + static_cast<std::size_t>(i)] = static_cast<char>(size >> (8 * i) & 0xFF);
            EXPECT_THROW(ParseAvi(mended), AviError) << "mended cut at " << cut;
        }
    }
}

TEST(AviReader, RejectsClipsItCannotPlay)
{
    struct Case {
        const char* what;
        std::function<void(assetgen::AviLayout&)> change;
    };
    const Case cases[] = {
        {"compressed with another codec", [](assetgen::AviLayout& s) { s.compression = 0x44495658; }},
        {"no frames", [](assetgen::AviLayout& s) { s.frames.clear(); }},
        {"absurd size", [](assetgen::AviLayout& s) { s.width = 100000; }},
        {"frame shorter than the picture", [](assetgen::AviLayout& s) { s.frames[0].resize(4); }},
        {"too many frames to hold", [](assetgen::AviLayout& s) {
             s.width = 2048;
             s.height = 2048;
             s.frames.assign(3, std::string());
         }},
    };
    for (const Case& c : cases) {
        assetgen::AviLayout layout;
        layout.width = kW;
        layout.height = kH;
        layout.palette = kPalette;
        layout.frames = {assetgen::PackDib(kIndices, kW, kH, 8)};
        c.change(layout);
        EXPECT_THROW(ParseAvi(assetgen::BuildAvi(layout)), AviError) << c.what;
    }

    std::string audioOnly = GeneratedClip();
    const auto at = audioOnly.find("vids");
    ASSERT_NE(at, std::string::npos);
    audioOnly.replace(at, 4, "auds");
    EXPECT_THROW(ParseAvi(audioOnly), AviError);
}

TEST(AviReader, FileThatCannotBeOpened)
{
    QTemporaryDir dir;
    for (const QString& path : {dir.filePath("missing.avi"), dir.path()}) {
        try {
            platform::LoadAviFile(path.toStdString());
            ADD_FAILURE() << "no error for " << path.toStdString();
        } catch (const AviError& e) {
            EXPECT_STREQ(e.what(), "Cannot open AVI");
        }
    }
}

} // namespace
