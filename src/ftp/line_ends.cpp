/*
 * Converts line ends chunk by chunk, copying the stretches between them whole; a single flag per
 * direction carries over to the next chunk, so each object serves one stream, and TextToLocal
 * needs finish() after the last chunk.
 */
#include "ftp/line_ends.h"

#include <cstring>

namespace ftp {

std::size_t TextToLocal::convert(const char* in, std::size_t n, char* out)
{
    std::size_t written = 0;
    std::size_t i = 0;
    // The held CR was not in the earlier call's count, so "a" after it yields two bytes from one;
    // an empty chunk leaves it held.
    if (heldCr_ && n > 0) {
        heldCr_ = false;
        if (in[0] == '\n') {
            out[written++] = '\n';
            i = 1;
        } else {
            out[written++] = '\r';
        }
    }
    while (i < n) {
        const auto* cr = static_cast<const char*>(std::memchr(in + i, '\r', n - i));
        const std::size_t run = cr ? static_cast<std::size_t>(cr - (in + i)) : n - i;
        std::memcpy(out + written, in + i, run);
        written += run;
        i += run;
        if (!cr)
            break;
        if (i + 1 == n) { // the chunk's last byte: the next chunk decides
            heldCr_ = true;
            break;
        }
        if (in[i + 1] == '\n') {
            out[written++] = '\n';
            i += 2;
        } else {
            out[written++] = '\r';
            // Steps past the CR only, so that in "\r\r\n" the second CR still pairs with the LF.
            ++i;
        }
    }
    return written;
}

std::size_t TextToLocal::finish(char* out)
{
    if (!heldCr_)
        return 0;
    heldCr_ = false;
    out[0] = '\r';
    return 1;
}

std::size_t TextToWire::convert(const char* in, std::size_t n, char* out)
{
    std::size_t written = 0;
    std::size_t i = 0;
    while (i < n) {
        const auto* lf = static_cast<const char*>(std::memchr(in + i, '\n', n - i));
        const std::size_t run = lf ? static_cast<std::size_t>(lf - (in + i)) : n - i;
        std::memcpy(out + written, in + i, run);
        written += run;
        // An empty run keeps the previous chunk's flag: "a\r" then "\n" sends one CR, not two.
        if (run > 0)
            afterCr_ = in[i + run - 1] == '\r';
        i += run;
        if (!lf)
            break;
        if (!afterCr_)
            out[written++] = '\r';
        out[written++] = '\n';
        afterCr_ = false;
        ++i;
    }
    return written;
}

} // namespace ftp
