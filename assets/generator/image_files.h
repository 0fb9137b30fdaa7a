#pragma once

// Writers for the three file formats of the agent's assets: RIFF AVI clips
// (uncompressed or RLE8 frames), Windows icons (.ico, 4 or 8 bits per pixel
// with a transparency mask) and 24-bit Windows bitmaps (.bmp). Header-only
// and free of any library, so the asset generator stays a plain host tool
// and the tests can build clips of every kind the reader accepts.

#include <cstdint>
#include <string>
#include <vector>

namespace assetgen {

inline void Put16(std::string& out, std::uint32_t v)
{
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8 & 0xFF));
}

inline void Put32(std::string& out, std::uint32_t v)
{
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

inline void PutTag(std::string& out, const char (&tag)[5])
{
    out.append(tag, 4);
}

// A chunk: tag, size, data, and a pad byte for an odd size.
inline std::string Chunk(const char (&tag)[5], const std::string& data)
{
    std::string out;
    PutTag(out, tag);
    Put32(out, static_cast<std::uint32_t>(data.size()));
    out += data;
    if (data.size() & 1)
        out.push_back('\0');
    return out;
}

inline std::string List(const char (&type)[5], const std::string& body)
{
    std::string data;
    PutTag(data, type);
    return Chunk("LIST", data + body);
}

// BITMAPINFOHEADER followed by the palette (0x00RRGGBB entries).
inline std::string BitmapInfo(int width, int height, int bitCount, std::uint32_t compression,
                              std::uint32_t imageSize, const std::vector<std::uint32_t>& palette)
{
    std::string out;
    Put32(out, 40);
    Put32(out, static_cast<std::uint32_t>(width));
    Put32(out, static_cast<std::uint32_t>(height));
    Put16(out, 1);
    Put16(out, static_cast<std::uint32_t>(bitCount));
    Put32(out, compression);
    Put32(out, imageSize);
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, static_cast<std::uint32_t>(palette.size()));
    Put32(out, 0);
    for (std::uint32_t rgb : palette) {
        out.push_back(static_cast<char>(rgb & 0xFF));
        out.push_back(static_cast<char>(rgb >> 8 & 0xFF));
        out.push_back(static_cast<char>(rgb >> 16 & 0xFF));
        out.push_back('\0');
    }
    return out;
}

inline std::size_t Stride(int width, int bitCount)
{
    return (static_cast<std::size_t>(width) * static_cast<std::size_t>(bitCount) + 31) / 32 * 4;
}

// Packs rows given top row first (one byte per index, or 0xRRGGBB per pixel
// for 24 bits) into a bottom-up DIB of the given depth.
inline std::string PackDib(const std::vector<std::uint32_t>& pixels, int width, int height, int bitCount)
{
    const std::size_t stride = Stride(width, bitCount);
    std::string out(stride * static_cast<std::size_t>(height), '\0');
    for (int y = 0; y < height; ++y) {
        char* row = out.data() + stride * static_cast<std::size_t>(height - 1 - y);
        for (int x = 0; x < width; ++x) {
            const std::uint32_t v = pixels[static_cast<std::size_t>(y * width + x)];
            switch (bitCount) {
            case 1: row[x / 8] = static_cast<char>(row[x / 8] | (v & 1) << (7 - x % 8)); break;
            case 4: row[x / 2] = static_cast<char>(row[x / 2] | (v & 0xF) << (x % 2 ? 0 : 4)); break;
            case 8: row[x] = static_cast<char>(v); break;
            case 24:
                row[3 * x] = static_cast<char>(v & 0xFF);
                row[3 * x + 1] = static_cast<char>(v >> 8 & 0xFF);
                row[3 * x + 2] = static_cast<char>(v >> 16 & 0xFF);
                break;
            default: break;
            }
        }
    }
    return out;
}

// One RLE8 key frame: encoded runs of equal indices, literal runs for the
// rest, an end-of-line mark after every row and the end-of-bitmap mark.
inline std::string EncodeRle8(const std::vector<std::uint32_t>& indices, int width, int height)
{
    std::string out;
    for (int y = height - 1; y >= 0; --y) {
        const std::uint32_t* row = indices.data() + static_cast<std::size_t>(y * width);
        int x = 0;
        while (x < width) {
            int run = 1;
            while (x + run < width && run < 255 && row[x + run] == row[x])
                ++run;
            if (run >= 3 || width - x < 3) {
                out.push_back(static_cast<char>(run));
                out.push_back(static_cast<char>(row[x]));
                x += run;
                continue;
            }
            // Literal: up to the next run of three equal indices.
            int len = 0;
            while (x + len < width && len < 255) {
                if (x + len + 2 < width && row[x + len] == row[x + len + 1] && row[x + len] == row[x + len + 2])
                    break;
                ++len;
            }
            if (len < 3) { // literals must be three or more long
                out.push_back(static_cast<char>(1));
                out.push_back(static_cast<char>(row[x]));
                ++x;
                continue;
            }
            out.push_back('\0');
            out.push_back(static_cast<char>(len));
            for (int i = 0; i < len; ++i)
                out.push_back(static_cast<char>(row[x + i]));
            if (len & 1)
                out.push_back('\0');
            x += len;
        }
        out.push_back('\0');
        out.push_back('\0');
    }
    out.push_back('\0');
    out.push_back('\1');
    return out;
}

struct AviLayout {
    int width = 0;
    int height = 0;
    int bitCount = 8;              // depth of the decoded frames
    std::uint32_t compression = 0; // 0 uncompressed, 1 RLE8
    std::uint32_t microSecPerFrame = 100000;
    std::vector<std::uint32_t> palette; // 0x00RRGGBB, for 8 bits and less
    std::vector<std::string> frames;    // frame chunk data as stored
};

// A complete AVI file with one video stream: 'hdrl' with 'avih' and one
// 'strl', 'movi' with one '00db' (or '00dc' when compressed) chunk per frame,
// and the 'idx1' index.
inline std::string BuildAvi(const AviLayout& layout)
{
    const auto frameCount = static_cast<std::uint32_t>(layout.frames.size());
    std::size_t largest = 0;
    for (const std::string& f : layout.frames)
        largest = f.size() > largest ? f.size() : largest;

    std::string avih;
    Put32(avih, layout.microSecPerFrame);
    Put32(avih, static_cast<std::uint32_t>(largest * 1000000 / (layout.microSecPerFrame ? layout.microSecPerFrame : 1)));
    Put32(avih, 0);
    Put32(avih, 0x10); // has an index
    Put32(avih, frameCount);
    Put32(avih, 0);
    Put32(avih, 1);
    Put32(avih, static_cast<std::uint32_t>(largest));
    Put32(avih, static_cast<std::uint32_t>(layout.width));
    Put32(avih, static_cast<std::uint32_t>(layout.height));
    for (int i = 0; i < 4; ++i)
        Put32(avih, 0);

    std::string strh;
    PutTag(strh, "vids");
    if (layout.compression == 1)
        PutTag(strh, "mrle");
    else
        PutTag(strh, "DIB ");
    Put32(strh, 0);
    Put16(strh, 0);
    Put16(strh, 0);
    Put32(strh, 0);
    Put32(strh, layout.microSecPerFrame); // scale / rate = seconds per frame
    Put32(strh, 1000000);
    Put32(strh, 0);
    Put32(strh, frameCount);
    Put32(strh, static_cast<std::uint32_t>(largest));
    Put32(strh, 0xFFFFFFFFu);
    Put32(strh, 0);
    Put16(strh, 0);
    Put16(strh, 0);
    Put16(strh, static_cast<std::uint32_t>(layout.width));
    Put16(strh, static_cast<std::uint32_t>(layout.height));

    const std::uint32_t imageSize = static_cast<std::uint32_t>(Stride(layout.width, layout.bitCount))
        * static_cast<std::uint32_t>(layout.height);
    const std::string strf = BitmapInfo(layout.width, layout.height, layout.bitCount, layout.compression, imageSize, layout.palette);
    const std::string hdrl = List("hdrl", Chunk("avih", avih) + List("strl", Chunk("strh", strh) + Chunk("strf", strf)));

    std::string movi;
    std::string idx1;
    for (const std::string& f : layout.frames) {
        const auto offset = static_cast<std::uint32_t>(4 + movi.size());
        movi += layout.compression == 1 ? Chunk("00dc", f) : Chunk("00db", f);
        PutTag(idx1, layout.compression == 1 ? "00dc" : "00db");
        Put32(idx1, 0x10); // key frame
        Put32(idx1, offset);
        Put32(idx1, static_cast<std::uint32_t>(f.size()));
    }

    std::string body;
    PutTag(body, "AVI ");
    body += hdrl + List("movi", movi) + Chunk("idx1", idx1);
    std::string file;
    PutTag(file, "RIFF");
    Put32(file, static_cast<std::uint32_t>(body.size()));
    return file + body;
}

// A Windows icon file with one image. indices: one palette index per
// pixel, top row first; mask: 1 where the pixel is transparent.
inline std::string BuildIcon(int size, int bitCount, const std::vector<std::uint32_t>& palette,
                             const std::vector<std::uint32_t>& indices, const std::vector<std::uint32_t>& mask)
{
    std::vector<std::uint32_t> xorIndices = indices;
    for (std::size_t i = 0; i < xorIndices.size(); ++i)
        if (mask[i])
            xorIndices[i] = 0; // transparent pixels are black in the colour part
    const std::string colour = PackDib(xorIndices, size, size, bitCount);
    const std::string andMask = PackDib(mask, size, size, 1);
    // The icon's header gives twice the height: colour part and mask.
    const std::string image = BitmapInfo(size, 2 * size, bitCount, 0, static_cast<std::uint32_t>(colour.size() + andMask.size()), palette)
        + colour + andMask;

    std::string out;
    Put16(out, 0);
    Put16(out, 1); // icon
    Put16(out, 1); // one image
    out.push_back(static_cast<char>(size == 256 ? 0 : size));
    out.push_back(static_cast<char>(size == 256 ? 0 : size));
    out.push_back(static_cast<char>(palette.size() >= 256 ? 0 : palette.size()));
    out.push_back('\0');
    Put16(out, 1);
    Put16(out, static_cast<std::uint32_t>(bitCount));
    Put32(out, static_cast<std::uint32_t>(image.size()));
    Put32(out, 6 + 16);
    return out + image;
}

// A 24-bit Windows bitmap file; pixels are 0xRRGGBB, top row first.
inline std::string BuildBitmap24(int width, int height, const std::vector<std::uint32_t>& pixels)
{
    const std::string bits = PackDib(pixels, width, height, 24);
    const std::string info = BitmapInfo(width, height, 24, 0, static_cast<std::uint32_t>(bits.size()), {});
    std::string out;
    out += "BM";
    Put32(out, static_cast<std::uint32_t>(14 + info.size() + bits.size()));
    Put32(out, 0);
    Put32(out, static_cast<std::uint32_t>(14 + info.size()));
    return out + info + bits;
}

} // namespace assetgen
