// The control connection's reply reading on any bytes a server may send:
// the bytes go into ReplyAssembler in pieces, as the socket delivers them,
// and every whole reply is taken after each piece, as the control
// connection does.
//
// Checked: nothing crashes; no line taken holds more than kMaxLineLength + 1
// bytes before its LF (the longest line and its CR, or a line without a CR
// that uses the CR's place); the assembler holds no more than one bounded
// line beyond the piece just fed and a bounded part of the reply in
// progress, however the peer floods; and the same bytes cut into different
// pieces give the same replies and the same end.

#include "ftp/reply_assembler.h"

#include <sanitizer/allocator_interface.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// What reading gave: every reply, then how it ended.
struct Outcome {
    std::vector<ftp::Reply> replies;
    bool lineTooLong = false;
    ftp::Reply cutShort; // the reply in progress when the bytes ran out
};

bool SameReply(const ftp::Reply& a, const ftp::Reply& b)
{
    return a.line == b.line && a.code == b.code && a.lost == b.lost && a.lines == b.lines;
}

// The pieces: sizes from a small generator seeded by the bytes themselves,
// from 1 byte to a few KiB, so that lines and line ends are cut everywhere.
class Pieces {
public:
    Pieces(std::string_view bytes, std::uint64_t seed) : bytes_(bytes), state_(seed | 1) {}

    bool next(std::string_view& piece)
    {
        if (bytes_.empty())
            return false;
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        const std::size_t size = (state_ & 3) == 0 ? 1 + state_ % 8192 : 1 + (state_ >> 8) % 7;
        piece = bytes_.substr(0, size);
        bytes_.remove_prefix(piece.size());
        return true;
    }

private:
    std::string_view bytes_;
    std::uint64_t state_;
};

// Feeds the pieces and takes replies after each, the way the control
// connection reads. The assembler is cleared and reused, as the control
// connection reuses its own for every connection. With checkMemory, the
// heap held by the assembler is measured after each piece.
template <typename NextPiece>
Outcome Read(ftp::ReplyAssembler& assembler, NextPiece nextPiece, bool checkMemory)
{
    Outcome out;
    assembler.clear();
    const std::size_t before = __sanitizer_get_current_allocated_bytes();
    std::size_t heldByReplies = 0;
    std::string_view piece;
    while (!out.lineTooLong && nextPiece(piece)) {
        assembler.feed(piece);
        try {
            while (auto reply = assembler.nextReply()) {
                for (const auto& line : reply->lines) {
                    if (line.size() > ftp::kMaxLineLength + 1)
                        Fail("a line longer than the limit was taken");
                    heldByReplies += line.capacity() + sizeof line;
                }
                if (reply->lines.empty() || reply->line != reply->lines.front())
                    Fail("a reply's first line is not its line");
                heldByReplies += reply->line.capacity() + reply->lines.capacity() * sizeof(std::string);
                out.replies.push_back(std::move(*reply));
            }
        } catch (const ftp::LineTooLongError&) {
            out.lineTooLong = true;
        }
        if (checkMemory) {
            // What the assembler may hold: its buffer (the unended line, at
            // most one bound, and the piece just fed, reserved twice over),
            // and the reply in progress (its first line twice, and what it
            // keeps of its lines, with room for the list to grow). The
            // replies taken are the caller's, and counted apart.
            const std::size_t line = ftp::kMaxLineLength + 2;
            const std::size_t bound = 2 * (line + piece.size()) + 2 * line +
                                      2 * ftp::ReplyAssembler::kMaxReplyKept + 4096;
            const std::size_t now = __sanitizer_get_current_allocated_bytes();
            const std::size_t callers = heldByReplies + out.replies.capacity() * sizeof(ftp::Reply);
            if (now > before + callers && now - before - callers > bound)
                Fail("the assembler holds more than its bound");
        }
    }
    if (out.lineTooLong) {
        // Once a line was too long, every take fails and nothing more is kept.
        assembler.feed("200 more\r\n");
        try {
            (void)assembler.takeLine();
            Fail("a take after a too-long line did not fail");
        } catch (const ftp::LineTooLongError&) {
        }
    } else {
        out.cutShort = assembler.takeReply();
    }
    return out;
}

void Compare(const Outcome& a, const Outcome& b)
{
    if (a.replies.size() != b.replies.size())
        Fail("the pieces changed the number of replies");
    for (std::size_t i = 0; i < a.replies.size(); ++i)
        if (!SameReply(a.replies[i], b.replies[i]))
            Fail("the pieces changed a reply");
    if (a.lineTooLong != b.lineTooLong || !SameReply(a.cutShort, b.cutShort))
        Fail("the pieces changed how the reading ended");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    static ftp::ReplyAssembler first;
    static ftp::ReplyAssembler second;
    static ftp::ReplyAssembler third;

    bool given = false;
    const Outcome whole = Read(
        first,
        [&](std::string_view& piece) {
            piece = bytes;
            return !given && (given = true, !bytes.empty());
        },
        false);

    std::uint64_t seed = 14695981039346656037ull;
    for (std::size_t i = 0; i < size && i < 64; ++i)
        seed = (seed ^ data[i]) * 1099511628211ull;
    Pieces pieces(bytes, seed);
    Compare(whole, Read(second, [&](std::string_view& piece) { return pieces.next(piece); }, true));

    if (size <= 1024) {
        std::size_t at = 0;
        Compare(whole, Read(
                           third,
                           [&](std::string_view& piece) {
                               if (at == size)
                                   return false;
                               piece = bytes.substr(at++, 1);
                               return true;
                           },
                           false));
    }
    return 0;
}
