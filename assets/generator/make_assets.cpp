// Draws the agent's pictures and writes them as files:
//   working.avi        32x32 looping clip (RLE8, 12 frames) for the animation control
//   tray_still.ico     32x32 16-colour tray icon
//   tray_anim0..7.ico  32x32 256-colour frames of the tray animation
//   background.bmp     43x26 24-bit tile for the window's background panel
// Usage: make_assets <output folder>
// The output is a pure function of this source, byte for byte.

#include "image_files.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using assetgen::BuildAvi;
using assetgen::BuildBitmap24;
using assetgen::BuildIcon;

constexpr double kPi = 3.14159265358979323846;

std::uint32_t Rgb(int r, int g, int b)
{
    return static_cast<std::uint32_t>(r) << 16 | static_cast<std::uint32_t>(g) << 8 | static_cast<std::uint32_t>(b);
}

// A shape is a test whether a point (in pixel units, pixel centres at .5)
// lies inside it.
using Shape = std::function<bool(double x, double y)>;

Shape Rect(double x0, double y0, double x1, double y1)
{
    return [=](double x, double y) { return x >= x0 && x < x1 && y >= y0 && y < y1; };
}

Shape Circle(double cx, double cy, double r)
{
    return [=](double x, double y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r; };
}

Shape Polygon(std::vector<std::array<double, 2>> pts)
{
    return [pts = std::move(pts)](double x, double y) {
        bool inside = false;
        for (std::size_t i = 0, j = pts.size() - 1; i < pts.size(); j = i++) {
            const auto& a = pts[i];
            const auto& b = pts[j];
            if ((a[1] > y) != (b[1] > y) && x < (b[0] - a[0]) * (y - a[1]) / (b[1] - a[1]) + a[0])
                inside = !inside;
        }
        return inside;
    };
}

// Share of a pixel covered by a shape, sampled 4 by 4.
double Coverage(const Shape& s, int px, int py)
{
    int hits = 0;
    for (int sy = 0; sy < 4; ++sy)
        for (int sx = 0; sx < 4; ++sx)
            hits += s(px + (sx + 0.5) / 4.0, py + (sy + 0.5) / 4.0) ? 1 : 0;
    return hits / 16.0;
}

// A picture of solid colours with a transparency mask, for the icons.
struct IconCanvas {
    static constexpr int kSize = 32;
    std::vector<std::uint32_t> rgb = std::vector<std::uint32_t>(kSize * kSize, 0);
    std::vector<std::uint32_t> transparent = std::vector<std::uint32_t>(kSize * kSize, 1);

    void fill(const Shape& s, std::uint32_t colour)
    {
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x)
                if (Coverage(s, x, y) >= 0.5) {
                    rgb[static_cast<std::size_t>(y * kSize + x)] = colour;
                    transparent[static_cast<std::size_t>(y * kSize + x)] = 0;
                }
    }
};

int ColourDistance(std::uint32_t a, std::uint32_t b)
{
    const int dr = static_cast<int>(a >> 16 & 0xFF) - static_cast<int>(b >> 16 & 0xFF);
    const int dg = static_cast<int>(a >> 8 & 0xFF) - static_cast<int>(b >> 8 & 0xFF);
    const int db = static_cast<int>(a & 0xFF) - static_cast<int>(b & 0xFF);
    return dr * dr + dg * dg + db * db;
}

std::vector<std::uint32_t> Quantize(const std::vector<std::uint32_t>& rgb, const std::vector<std::uint32_t>& palette)
{
    std::vector<std::uint32_t> out(rgb.size());
    for (std::size_t i = 0; i < rgb.size(); ++i) {
        std::size_t best = 0;
        for (std::size_t p = 1; p < palette.size(); ++p)
            if (ColourDistance(rgb[i], palette[p]) < ColourDistance(rgb[i], palette[best]))
                best = p;
        out[i] = static_cast<std::uint32_t>(best);
    }
    return out;
}

// The 16 colours of the standard VGA palette.
std::vector<std::uint32_t> VgaPalette()
{
    return {Rgb(0, 0, 0),       Rgb(128, 0, 0),   Rgb(0, 128, 0),   Rgb(128, 128, 0),
            Rgb(0, 0, 128),     Rgb(128, 0, 128), Rgb(0, 128, 128), Rgb(192, 192, 192),
            Rgb(128, 128, 128), Rgb(255, 0, 0),   Rgb(0, 255, 0),   Rgb(255, 255, 0),
            Rgb(0, 0, 255),     Rgb(255, 0, 255), Rgb(0, 255, 255), Rgb(255, 255, 255)};
}

// 256 colours: the VGA 16, a 6x6x6 colour cube and a grey ramp.
std::vector<std::uint32_t> Palette256()
{
    std::vector<std::uint32_t> p = VgaPalette();
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                p.push_back(Rgb(r * 51, g * 51, b * 51));
    while (p.size() < 256) {
        const int v = 8 + static_cast<int>(p.size() - 232) * 10;
        p.push_back(Rgb(v, v, v));
    }
    return p;
}

// The tray picture: a sheet of paper dropping into a yellow folder, with a
// blue arrow beside it. pageTop moves the sheet.
IconCanvas DrawTrayIcon(double pageTop)
{
    const std::uint32_t black = Rgb(0, 0, 0);
    const std::uint32_t folderBack = Rgb(128, 128, 0);
    const std::uint32_t folderFront = Rgb(255, 255, 0);
    const std::uint32_t folderShade = Rgb(204, 153, 0);
    const std::uint32_t paper = Rgb(255, 255, 255);
    const std::uint32_t ink = Rgb(128, 128, 128);
    const std::uint32_t arrow = Rgb(0, 0, 255);

    IconCanvas c;
    // Back of the folder with its tab.
    c.fill(Rect(2, 12, 12, 15), black);
    c.fill(Rect(3, 13, 11, 15), folderBack);
    c.fill(Rect(2, 14, 26, 30), black);
    c.fill(Rect(3, 15, 25, 29), folderBack);
    // The sheet, clipped to the top of the icon; its lower part disappears
    // behind the front of the folder.
    const double top = std::max(pageTop, 0.0);
    if (pageTop + 15 > 0) {
        c.fill(Rect(7, top, 20, pageTop + 15), black);
        c.fill(Rect(8, std::max(pageTop + 1, 0.0), 19, pageTop + 14), paper);
        for (int line = 0; line < 4; ++line) {
            const double y = pageTop + 3 + 3 * line;
            if (y >= 0)
                c.fill(Rect(10, y, line == 3 ? 14 : 17, y + 1), ink);
        }
    }
    // Front of the folder, leaning forward.
    c.fill(Polygon({{{2, 30}, {26, 30}, {29, 19}, {5, 19}}}), black);
    c.fill(Polygon({{{3, 29}, {25, 29}, {27.6, 20}, {5.8, 20}}}), folderFront);
    c.fill(Rect(4, 27, 25, 29), folderShade);
    // The arrow pointing down into the folder.
    c.fill(Rect(24, 1, 29, 10), black);
    c.fill(Rect(25, 2, 28, 10), arrow);
    c.fill(Polygon({{{20.5, 9}, {32, 9}, {26.25, 16}}}), black);
    c.fill(Polygon({{{22.5, 10}, {30, 10}, {26.25, 14.5}}}), arrow);
    return c;
}

// One frame of the "working" clip: twelve dots on a ring, the bright head
// moving one place per frame and a fading tail behind it.
std::vector<std::uint32_t> DrawSpinnerFrame(int frame, int frames, int ramp)
{
    constexpr int kSize = 32;
    std::vector<std::uint32_t> indices(kSize * kSize, 0);
    for (int dot = 0; dot < frames; ++dot) {
        const double angle = 2 * kPi * dot / frames - kPi / 2;
        const Shape s = Circle(16 + 10.5 * std::cos(angle), 16 + 10.5 * std::sin(angle), 2.6);
        const int age = (frame - dot + frames) % frames;
        const double strength = 1.0 - 0.8 * age / (frames - 1);
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                const double t = Coverage(s, x, y) * strength;
                auto& v = indices[static_cast<std::size_t>(y * kSize + x)];
                v = std::max(v, static_cast<std::uint32_t>(std::lround(t * (ramp - 1))));
            }
    }
    return indices;
}

std::string MakeClip()
{
    constexpr int kFrames = 12;
    constexpr int kRamp = 64;
    const std::uint32_t face = Rgb(212, 208, 200);
    const std::uint32_t blue = Rgb(24, 72, 176);
    assetgen::AviLayout layout;
    layout.width = 32;
    layout.height = 32;
    layout.bitCount = 8;
    layout.compression = 1;
    layout.microSecPerFrame = 1000000 / kFrames;
    for (int i = 0; i < kRamp; ++i) {
        const double t = static_cast<double>(i) / (kRamp - 1);
        auto mix = [t](std::uint32_t a, std::uint32_t b, int shift) {
            const double va = a >> shift & 0xFF;
            const double vb = b >> shift & 0xFF;
            return static_cast<int>(std::lround(va + (vb - va) * t));
        };
        layout.palette.push_back(Rgb(mix(face, blue, 16), mix(face, blue, 8), mix(face, blue, 0)));
    }
    for (int f = 0; f < kFrames; ++f)
        layout.frames.push_back(assetgen::EncodeRle8(DrawSpinnerFrame(f, kFrames, kRamp), 32, 32));
    return BuildAvi(layout);
}

// A quiet, seamlessly tiling texture: soft waves whose periods divide the
// tile, and a fixed grain.
std::string MakeBackground()
{
    constexpr int kWidth = 43;
    constexpr int kHeight = 26;
    std::vector<std::uint32_t> pixels;
    std::uint32_t seed = 0x2545F491u;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const double grain = static_cast<double>(seed >> 24) / 255.0 * 6.0 - 3.0;
            const double wave = 3.0 * std::sin(2 * kPi * x / kWidth) + 3.0 * std::cos(4 * kPi * y / kHeight);
            auto channel = [&](double base) {
                return std::clamp(static_cast<int>(std::lround(base + wave + grain)), 0, 255);
            };
            pixels.push_back(Rgb(channel(214), channel(221), channel(232)));
        }
    return BuildBitmap24(kWidth, kHeight, pixels);
}

std::string MakeIcon(const IconCanvas& c, const std::vector<std::uint32_t>& palette, int bitCount)
{
    return BuildIcon(IconCanvas::kSize, bitCount, palette, Quantize(c.rgb, palette), c.transparent);
}

bool WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "make_assets: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_assets <output folder>\n");
        return 2;
    }
    const std::string dir = std::string(argv[1]) + "/";
    bool ok = WriteFile(dir + "working.avi", MakeClip());
    ok = WriteFile(dir + "background.bmp", MakeBackground()) && ok;
    ok = WriteFile(dir + "tray_still.ico", MakeIcon(DrawTrayIcon(2), VgaPalette(), 4)) && ok;
    const std::vector<std::uint32_t> palette = Palette256();
    for (int i = 0; i < 8; ++i) {
        // The sheet falls from above the icon into the folder.
        const IconCanvas frame = DrawTrayIcon(-14 + 3.0 * i);
        ok = WriteFile(dir + "tray_anim" + std::to_string(i) + ".ico", MakeIcon(frame, palette, 8)) && ok;
    }
    return ok ? 0 : 1;
}
