#pragma once

// A reader for the AVI clips that a small animation control plays: a RIFF
// "AVI " file with one video stream whose frames are stored uncompressed
// (1, 4 or 8 bits through a palette, 16-bit 5-5-5, 24 or 32 bits) or
// compressed with RLE8. Sound streams and any other stream are skipped.
// Pure code: bytes in, decoded frames out.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A clip that cannot be opened or is not one that the reader can play.
class AviError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct AviClip {
    int width = 0;
    int height = 0;
    // Display time of one frame, in microseconds.
    std::int64_t frameMicroseconds = 0;
    // Every frame fully decoded, top row first, 0xAARRGGBB with alpha 0xFF.
    // A frame chunk that carries no data repeats the frame before it.
    std::vector<std::vector<std::uint32_t>> frames;

    int frameCount() const { return static_cast<int>(frames.size()); }
};

// Limits that keep a damaged or hostile header from allocating without end.
inline constexpr int kAviMaxDimension = 4096;
inline constexpr std::int64_t kAviMaxDecodedPixels = 8 * 1024 * 1024; // over all frames
inline constexpr std::int64_t kAviMaxFileSize = 64 * 1024 * 1024;

// Decodes a whole clip held in memory. Throws AviError when the bytes are
// not a RIFF AVI file, are cut short, or hold no video the reader can play.
AviClip ParseAvi(std::string_view bytes);

// Reads and decodes the clip in the file at path. A file that cannot be
// opened throws AviError("Cannot open AVI").
AviClip LoadAviFile(const std::string& path);

} // namespace platform
