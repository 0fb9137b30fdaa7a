/*
 * Decodes an AVI clip into full ARGB pictures. LoadAviFile reads the file into memory and ParseAvi
 * takes it from there: SubChunks splits each RIFF level into views of the same buffer,
 * ReadHeaderList picks the first video stream and fills a VideoFormat, and FrameDecoder then walks
 * the movie data with it. The decoder keeps the last picture between chunks, so frames must be
 * decoded in file order. Unusable input ends in an AviError, and no partial clip is returned.
 */
#include "platform/avi_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>

namespace platform {

namespace {

// Packs the letters with the first one in the lowest byte, matching what U32 reads from the file:
// "RIFF" becomes 0x46464952.
constexpr std::uint32_t FourCC(const char (&s)[5])
{
    return static_cast<std::uint32_t>(static_cast<unsigned char>(s[0]))
        | static_cast<std::uint32_t>(static_cast<unsigned char>(s[1])) << 8
        | static_cast<std::uint32_t>(static_cast<unsigned char>(s[2])) << 16
        | static_cast<std::uint32_t>(static_cast<unsigned char>(s[3])) << 24;
}

constexpr std::uint32_t kRiff = FourCC("RIFF");
constexpr std::uint32_t kAvi = FourCC("AVI ");
constexpr std::uint32_t kList = FourCC("LIST");
constexpr std::uint32_t kHdrl = FourCC("hdrl");
constexpr std::uint32_t kAvih = FourCC("avih");
constexpr std::uint32_t kStrl = FourCC("strl");
constexpr std::uint32_t kStrh = FourCC("strh");
constexpr std::uint32_t kStrf = FourCC("strf");
constexpr std::uint32_t kVids = FourCC("vids");
constexpr std::uint32_t kMovi = FourCC("movi");
constexpr std::uint32_t kRec = FourCC("rec ");

constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiRle8 = 1;

// The readers assemble little-endian values byte by byte, so neither alignment nor the host's byte
// order matters. They do not check the length; callers must have done so.
std::uint16_t U16(std::string_view d, std::size_t at)
{
    return static_cast<std::uint16_t>(static_cast<unsigned char>(d[at])
                                      | static_cast<unsigned char>(d[at + 1]) << 8);
}

std::uint32_t U32(std::string_view d, std::size_t at)
{
    return static_cast<std::uint32_t>(U16(d, at)) | static_cast<std::uint32_t>(U16(d, at + 2)) << 16;
}

std::int32_t I32(std::string_view d, std::size_t at)
{
    return static_cast<std::int32_t>(U32(d, at));
}

std::uint8_t U8(std::string_view d, std::size_t at)
{
    return static_cast<std::uint8_t>(d[at]);
}

// One RIFF chunk. The data is a view into the caller's buffer, which must outlive it.
struct Chunk {
    std::uint32_t id = 0;
    std::string_view data;

    // A list carries its type in its first four data bytes. The size test also makes listBody
    // valid, so call that only after isList has returned true.
    bool isList(std::uint32_t type) const { return id == kList && data.size() >= 4 && U32(data, 0) == type; }
    std::string_view listBody() const { return data.substr(4); }
};

// The chunks inside a RIFF or LIST body. A chunk that claims more bytes
// than its parent holds means the file was cut short or is damaged.
std::vector<Chunk> SubChunks(std::string_view body)
{
    std::vector<Chunk> chunks;
    std::size_t pos = 0;
    // pos never passes body.size(), so the unsigned subtraction cannot wrap. Fewer than 8 bytes
    // left over cannot hold a chunk header and are ignored.
    while (body.size() - pos >= 8) {
        const std::uint32_t id = U32(body, pos);
        const std::uint32_t size = U32(body, pos + 4);
        // Comparing with the bytes that remain, rather than adding size to pos, keeps a huge size
        // from overflowing.
        if (size > body.size() - pos - 8)
            throw AviError("Truncated AVI clip");
        chunks.push_back({id, body.substr(pos + 8, size)});
        pos += 8 + static_cast<std::size_t>(size);
        // An odd-sized chunk is followed by a pad byte that its size does not count: size 5 takes
        // 8 + 5 + 1 bytes. A last chunk without its pad byte is accepted.
        if (size & 1u) {
            if (pos == body.size())
                break;
            ++pos; // chunks are word aligned
        }
    }
    return chunks;
}

// Repeats the top bits in the low ones so that the full range is reached: 31 gives 248 | 7 = 255,
// and 16 gives 128 | 4 = 132.
std::uint32_t ExpandTo8(std::uint32_t v5)
{
    return (v5 << 3) | (v5 >> 2);
}

constexpr std::uint32_t kOpaque = 0xFF000000u;

// What the decoder needs to know of the chosen stream. A streamIndex of -1 means that no video
// stream has been accepted yet. The palette is not fixed: palette chunks between frames change it.
struct VideoFormat {
    int streamIndex = -1;
    int width = 0;
    int height = 0;
    bool topDown = false;
    int bitCount = 0;
    std::uint32_t compression = 0;
    std::uint32_t scale = 0;
    std::uint32_t rate = 0;
    std::array<std::uint32_t, 256> palette{};
};

struct MainHeader {
    bool present = false;
    std::uint32_t microSecPerFrame = 0;
};

// Validates the bitmap header of the stream and loads its palette. Later code relies on these
// checks: positive bounded dimensions, a known bit depth, and RLE8 only with 8 bits and bottom-up
// rows.
void ReadStreamFormat(std::string_view strf, VideoFormat& video)
{
    if (strf.size() < 40)
        throw AviError("Invalid AVI video format");
    const std::uint32_t headerSize = U32(strf, 0);
    const std::int32_t width = I32(strf, 4);
    const std::int32_t height = I32(strf, 8);
    video.bitCount = U16(strf, 14);
    video.compression = U32(strf, 16);
    const std::uint32_t colorsUsed = U32(strf, 32);

    // The range test comes before std::abs, which has no valid result for the smallest 32-bit
    // integer.
    if (width <= 0 || width > kAviMaxDimension || height == 0 || height < -kAviMaxDimension
        || height > kAviMaxDimension)
        throw AviError("Invalid AVI frame size");
    video.width = width;
    video.height = std::abs(height);
    // A negative height marks rows stored from the top down; a positive one means the bottom row
    // comes first.
    video.topDown = height < 0;

    if (video.compression == kBiRle8) {
        if (video.bitCount != 8 || video.topDown)
            throw AviError("Invalid AVI video format");
    } else if (video.compression == kBiRgb) {
        switch (video.bitCount) {
        case 1: case 4: case 8: case 16: case 24: case 32: break;
        default: throw AviError("Unsupported AVI pixel format");
        }
    } else {
        throw AviError("Unsupported AVI compression");
    }

    // Entries the file does not supply stay opaque black, so with 256 slots any 8-bit index finds
    // a colour.
    video.palette.fill(kOpaque);
    if (video.bitCount <= 8) {
        const std::uint32_t maxEntries = 1u << video.bitCount;
        // Zero colours used stands for the full table: 16 entries at 4 bits, 256 at 8 bits.
        const std::uint32_t entries = colorsUsed == 0 ? maxEntries : colorsUsed;
        // The table starts right behind the header, so headerSize must lie within the chunk;
        // otherwise the subtraction below would wrap.
        if (entries > maxEntries || headerSize < 40 || headerSize > strf.size())
            throw AviError("Invalid AVI palette");
        const std::size_t available = (strf.size() - headerSize) / 4;
        if (available < entries)
            throw AviError("Invalid AVI palette");
        for (std::uint32_t i = 0; i < entries; ++i) {
            const std::size_t at = headerSize + 4 * static_cast<std::size_t>(i);
            // RGBQUAD: blue, green, red, reserved
            video.palette[i] = kOpaque | static_cast<std::uint32_t>(U8(strf, at + 2)) << 16
                | static_cast<std::uint32_t>(U8(strf, at + 1)) << 8 | U8(strf, at);
        }
    }
}

void ReadHeaderList(std::string_view hdrl, MainHeader& main, VideoFormat& video)
{
    int streamIndex = 0;
    for (const Chunk& c : SubChunks(hdrl)) {
        if (c.id == kAvih) {
            if (c.data.size() < 40)
                throw AviError("Invalid AVI header");
            main.present = true;
            main.microSecPerFrame = U32(c.data, 0);
        } else if (c.isList(kStrl)) {
            // Each stream list is counted, sound included, because the number must match the
            // digits in the frame chunk ids. With sound first and video second, the video stream
            // is 1.
            const int thisStream = streamIndex++;
            if (video.streamIndex >= 0)
                continue;
            std::string_view strh, strf;
            for (const Chunk& s : SubChunks(c.listBody())) {
                if (s.id == kStrh)
                    strh = s.data;
                else if (s.id == kStrf)
                    strf = s.data;
            }
            // The rate field ends at byte 28, hence the minimum. Streams of other kinds are passed
            // over without looking at their format.
            if (strh.size() < 28 || U32(strh, 0) != kVids)
                continue;
            video.scale = U32(strh, 20);
            video.rate = U32(strh, 24);
            ReadStreamFormat(strf, video);
            // Set last, once the format has been accepted; from here on later video streams are
            // skipped.
            video.streamIndex = thisStream;
        }
    }
}

// Turns the frame chunks of the video stream into pictures.
class FrameDecoder {
public:
    // Keeps references to both arguments, which must outlive the decoder. pixels_ has to stay
    // declared before indices_ and current_, whose sizes are taken from it. The index buffer is
    // empty above 8 bits, where pixels go straight into current_.
    FrameDecoder(VideoFormat& video, AviClip& clip)
        : video_(video), clip_(clip),
          pixels_(static_cast<std::size_t>(video.width) * static_cast<std::size_t>(video.height)),
          indices_(video.bitCount <= 8 ? pixels_ : 0, 0),
          current_(pixels_, kOpaque)
    {
        // Frame chunk ids begin with the stream number in two decimal digits: stream 1 gives "01",
        // which matches "01dc".
        const char tag[3] = {static_cast<char>('0' + video.streamIndex / 10 % 10),
                             static_cast<char>('0' + video.streamIndex % 10), 0};
        prefix_ = tag;
    }

    void walk(std::string_view movi)
    {
        for (const Chunk& c : SubChunks(movi)) {
            // Frames may be grouped in "rec " lists; walking into them on the spot keeps the file
            // order.
            if (c.isList(kRec)) {
                walk(c.listBody());
                continue;
            }
            const char id[4] = {static_cast<char>(c.id & 0xFF), static_cast<char>(c.id >> 8 & 0xFF),
                                static_cast<char>(c.id >> 16 & 0xFF), static_cast<char>(c.id >> 24 & 0xFF)};
            if (id[0] != prefix_[0] || id[1] != prefix_[1])
                continue;
            const std::string_view kind(id + 2, 2);
            if (kind == "db" || kind == "dc")
                addFrame(c.data);
            else if (kind == "pc")
                changePalette(c.data);
        }
    }

private:
    void addFrame(std::string_view data)
    {
        // Counts the frame about to be added, before decoding it. At 320 x 240 a frame has 76800
        // pixels, so 109 frames fit under the limit and the 110th throws.
        const std::int64_t decoded = static_cast<std::int64_t>(clip_.frames.size() + 1)
            * static_cast<std::int64_t>(pixels_);
        if (decoded > kAviMaxDecodedPixels)
            throw AviError("AVI clip too large");
        if (!data.empty()) {
            if (video_.compression == kBiRle8)
                decodeRle8(data);
            else
                decodeUncompressed(data);
            // The whole picture is mapped again, not just the pixels drawn, because a palette
            // chunk may have recoloured those left from earlier frames.
            if (video_.bitCount <= 8)
                mapPalette();
        }
        // Stores a copy and leaves current_ for the next frame. An empty chunk therefore repeats
        // the picture, or gives opaque black when it comes first.
        clip_.frames.push_back(current_);
    }

    // Overwrites part of the palette. Pictures already stored keep their colours; the change shows
    // from the next frame chunk that carries data.
    void changePalette(std::string_view data)
    {
        if (video_.bitCount > 8 || data.size() < 4)
            return;
        const unsigned first = U8(data, 0);
        // A count byte cannot express 256, so zero stands for it. The loop stops early at the end
        // of the palette or of the data.
        const unsigned count = U8(data, 1) == 0 ? 256u : U8(data, 1);
        for (unsigned i = 0; i < count && first + i < 256 && 4 + 4 * i + 3 < data.size(); ++i) {
            const std::size_t at = 4 + 4 * static_cast<std::size_t>(i);
            // PALETTEENTRY: red, green, blue, flags
            video_.palette[first + i] = kOpaque | static_cast<std::uint32_t>(U8(data, at)) << 16
                | static_cast<std::uint32_t>(U8(data, at + 1)) << 8 | U8(data, at + 2);
        }
    }

    // Row r of the stored bitmap, counted as stored, is picture row:
    std::size_t pictureRow(int storedRow) const
    {
        // With height 4 and bottom-up storage, stored row 0 is picture row 3.
        return static_cast<std::size_t>(video_.topDown ? storedRow : video_.height - 1 - storedRow);
    }

    void decodeUncompressed(std::string_view data)
    {
        // Rows are padded to a multiple of four bytes: 5 pixels of 24 bits are 120 bits, and (120
        // + 31) / 32 * 4 gives 16 bytes.
        const std::size_t stride = (static_cast<std::size_t>(video_.width) * video_.bitCount + 31) / 32 * 4;
        if (data.size() < stride * static_cast<std::size_t>(video_.height))
            throw AviError("Truncated AVI frame");
        const auto w = static_cast<std::size_t>(video_.width);
        for (int r = 0; r < video_.height; ++r) {
            const std::string_view row = data.substr(stride * static_cast<std::size_t>(r), stride);
            const std::size_t out = pictureRow(r) * w;
            for (std::size_t x = 0; x < w; ++x) {
                switch (video_.bitCount) {
                // The leftmost pixel sits in the highest bit, and at 4 bits in the upper half of
                // the byte.
                case 1: indices_[out + x] = U8(row, x / 8) >> (7 - x % 8) & 1; break;
                case 4: indices_[out + x] = U8(row, x / 2) >> (x % 2 ? 0 : 4) & 0xF; break;
                case 8: indices_[out + x] = U8(row, x); break;
                case 16: {
                    // Five bits each for red, green and blue from the top down, with the highest
                    // bit ignored: 0x7C00 is pure red.
                    const std::uint32_t v = U16(row, 2 * x);
                    current_[out + x] = kOpaque | ExpandTo8(v >> 10 & 31) << 16 | ExpandTo8(v >> 5 & 31) << 8
                        | ExpandTo8(v & 31);
                    break;
                }
                default: { // 24 and 32 bits: blue, green, red (, unused)
                    const std::size_t at = x * static_cast<std::size_t>(video_.bitCount / 8);
                    current_[out + x] = kOpaque | static_cast<std::uint32_t>(U8(row, at + 2)) << 16
                        | static_cast<std::uint32_t>(U8(row, at + 1)) << 8 | U8(row, at);
                    break;
                }
                }
            }
        }
    }

    // RLE8 draws onto the frame before it, so a frame may change only a
    // part of the picture. Runs past the right edge are clipped; a stream
    // that ends without its end-of-bitmap mark ends the frame there.
    void decodeRle8(std::string_view data)
    {
        const int w = video_.width;
        const int h = video_.height;
        // x only grows within a line and everything right of the picture is
        // clipped, so it is held at the right edge: however long a line of
        // runs is, it cannot overflow.
        auto put = [&](int& x, int y, std::uint8_t v) {
            if (x >= w)
                return;
            if (y >= 0 && y < h)
                indices_[pictureRow(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)] = v;
            ++x;
        };
        int x = 0;
        int y = 0;
        std::size_t p = 0;
        // Codes come in byte pairs. The bytes 3, 5 draw three pixels of index 5; a first byte of
        // zero makes the second one a command or a literal length.
        while (data.size() - p >= 2 && y < h) {
            const std::uint8_t count = U8(data, p);
            const std::uint8_t value = U8(data, p + 1);
            p += 2;
            if (count > 0) {
                for (int i = 0; i < count && x < w; ++i)
                    put(x, y, value);
            } else if (value == 0) { // end of line
                // Only x and y move here. Pixels that a line leaves out keep their index from the
                // frame before.
                x = 0;
                ++y;
            } else if (value == 1) { // end of bitmap
                break;
            } else if (value == 2) { // move right and up
                if (data.size() - p < 2)
                    break;
                x = std::min(x + U8(data, p), w);
                // The jump may carry y past the last row; the loop condition then ends the frame.
                y += U8(data, p + 1);
                p += 2;
            } else { // a literal run of `value` indices, word aligned
                if (data.size() - p < value)
                    throw AviError("Truncated AVI frame");
                for (int i = 0; i < value && x < w; ++i)
                    put(x, y, U8(data, p + static_cast<std::size_t>(i)));
                // Skips the full run even when it was clipped, plus a pad byte after an odd
                // length: three indices take four bytes.
                p += value + (value & 1u);
                // Happens when the pad byte is missing at the very end. Leaving here keeps the
                // subtraction in the loop condition from wrapping.
                if (p > data.size())
                    break;
            }
        }
    }

    void mapPalette()
    {
        for (std::size_t i = 0; i < pixels_; ++i)
            current_[i] = video_.palette[indices_[i]];
    }

    VideoFormat& video_;
    AviClip& clip_;
    std::size_t pixels_;
    std::vector<std::uint8_t> indices_;
    std::vector<std::uint32_t> current_;
    std::string prefix_;
};

} // namespace

AviClip ParseAvi(std::string_view bytes)
{
    if (bytes.size() < 12 || U32(bytes, 0) != kRiff || U32(bytes, 8) != kAvi)
        throw AviError("Not an AVI clip");
    const std::uint32_t riffSize = U32(bytes, 4);
    // The RIFF size counts from byte 8 and so includes the four bytes of "AVI ", which is why the
    // body below is riffSize - 4 long. Bytes behind the RIFF chunk are ignored.
    if (riffSize < 4 || riffSize > bytes.size() - 8)
        throw AviError("Truncated AVI clip");

    MainHeader main;
    VideoFormat video;
    std::string_view movi;
    bool haveMovi = false;
    for (const Chunk& c : SubChunks(bytes.substr(12, riffSize - 4))) {
        if (c.isList(kHdrl)) {
            // The movie list is only remembered in this loop and decoded after it, so the headers
            // are complete by then whatever the order of the lists.
            ReadHeaderList(c.listBody(), main, video);
        } else if (c.isList(kMovi) && !haveMovi) {
            movi = c.listBody();
            haveMovi = true;
        }
    }
    if (!main.present)
        throw AviError("Invalid AVI header");
    if (video.streamIndex < 0)
        throw AviError("AVI clip holds no video stream");
    if (!haveMovi)
        throw AviError("AVI clip holds no frames");

    AviClip clip;
    clip.width = video.width;
    clip.height = video.height;
    // The main header's frame time wins. Failing that, scale 1 and rate 15 give 1000000 / 15 =
    // 66666 microseconds; with neither, ten frames a second.
    if (main.microSecPerFrame > 0)
        clip.frameMicroseconds = main.microSecPerFrame;
    else if (video.scale > 0 && video.rate > 0)
        clip.frameMicroseconds = static_cast<std::int64_t>(video.scale) * 1000000 / video.rate;
    else
        clip.frameMicroseconds = 100000;

    // Must come before FrameDecoder, whose constructor allocates whole pictures. Sides within the
    // limit can still be too much together: 4096 x 4096 is twice the allowed total.
    if (static_cast<std::int64_t>(video.width) * video.height > kAviMaxDecodedPixels)
        throw AviError("AVI clip too large");
    FrameDecoder(video, clip).walk(movi);
    if (clip.frames.empty())
        throw AviError("AVI clip holds no frames");
    return clip;
}

AviClip LoadAviFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw AviError("Cannot open AVI");
    // Closes the descriptor on each way out, the throwing ones included.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    struct stat st {};
    // Only a regular file has a size that can be relied on for the buffer below.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        throw AviError("Cannot open AVI");
    if (st.st_size > kAviMaxFileSize)
        throw AviError("AVI clip too large");

    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // Reaching the end early means the file shrank after fstat; that counts as a failure
        // rather than leaving zero bytes in the buffer.
        if (n <= 0)
            throw AviError("Cannot open AVI");
        done += static_cast<std::size_t>(n);
    }
    // The clip owns its pixels, so the file buffer may go when the function returns.
    return ParseAvi(bytes);
}

} // namespace platform
