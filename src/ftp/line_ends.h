#pragma once

// TextToLocal and TextToWire: a text transfer's line ends, CR LF on the wire and LF in local files, converted as the bytes stream past.
//
// Pure and allocation-free: each call converts one chunk into a buffer of
// the caller's, and a CR LF split between two chunks is still one line end.

#include <cstddef>

namespace ftp {

// Received text: each CR LF becomes LF; every other byte, a CR alone
// included, is kept.
class TextToLocal {
public:
    // Converts n bytes into out, which has room for n + 1 bytes; returns the
    // bytes written. A CR at the end of the chunk is held back until the
    // next byte tells whether it ends a line.
    std::size_t convert(const char* in, std::size_t n, char* out);
    // At the end of the data: the CR still held back, if any (0 or 1 byte
    // into out).
    std::size_t finish(char* out);

private:
    bool heldCr_ = false;
};

// Text to send: each LF that no CR precedes becomes CR LF; an existing
// CR LF goes out as it is.
class TextToWire {
public:
    // Converts n bytes into out, which has room for 2 * n bytes; returns the
    // bytes written.
    std::size_t convert(const char* in, std::size_t n, char* out);

private:
    bool afterCr_ = false; // the last byte converted was a CR
};

} // namespace ftp
