// The AVI reader on any file: the animation clip is read from the current
// folder first, where anything may lie. The input is the whole file, as
// LoadAviFile hands it to ParseAvi.
//
// Checked: nothing crashes or reads past the bytes (the sanitizers see the
// input as an exact heap block); a clip that is not one the reader can play
// raises AviError and nothing else; a clip that parses keeps the reader's
// limits (size, decoded pixels, whole frames). Allocation is bounded by
// running with -malloc_limit_mb and -rss_limit_mb (scripts/fuzz).

#include "platform/avi_reader.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > static_cast<std::size_t>(platform::kAviMaxFileSize))
        return 0; // LoadAviFile refuses such files before reading them
    platform::AviClip clip;
    try {
        clip = platform::ParseAvi(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const platform::AviError&) {
        return 0;
    }
    if (clip.width <= 0 || clip.height <= 0 || clip.width > platform::kAviMaxDimension ||
        clip.height > platform::kAviMaxDimension)
        Fail("a clip outside the size limits");
    if (clip.frames.empty())
        Fail("a clip without frames");
    if (clip.frameMicroseconds < 0)
        Fail("a negative frame time");
    const auto pixels = static_cast<std::size_t>(clip.width) * static_cast<std::size_t>(clip.height);
    if (static_cast<std::int64_t>(pixels * clip.frames.size()) > platform::kAviMaxDecodedPixels)
        Fail("a clip beyond the decoded-pixel limit");
    for (const auto& frame : clip.frames) {
        if (frame.size() != pixels)
            Fail("a frame that is not whole");
        for (std::uint32_t pixel : frame)
            if ((pixel & 0xFF000000u) != 0xFF000000u)
                Fail("a pixel that is not opaque");
    }
    return 0;
}
