#pragma once

// ReplyAssembler: a control connection's bytes in, in any pieces; its lines and replies out.
//
// Pure: no socket, no I/O.

#include "ftp/reply.h"

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ftp {

// A reply line longer than kMaxLineLength (its CR LF aside).
class LineTooLongError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A line ends with LF; a CR before it is dropped. A line longer than
// kMaxLineLength (its CR LF aside) ends what can be read: the lines before
// it are still taken, then every take throws LineTooLongError, and nothing
// of it or after it is kept, so the buffer stays bounded whatever the peer
// sends. The lines taken form replies by the rule of ReplyContinues. A reply
// keeps its first line and then its lines while they take no more than
// kMaxReplyKept bytes (each line counted with its string); the lines of a
// reply that goes on beyond that are still taken, but not kept in it, so
// that a reply without an end cannot grow without bound either. How the
// bytes are cut into pieces changes neither the lines nor the replies.
class ReplyAssembler {
public:
    static constexpr std::size_t kMaxReplyKept = kMaxLineLength;

    ReplyAssembler();

    void feed(std::string_view bytes);

    // Whether a whole line waits to be taken.
    bool hasLine() const;
    // Throws LineTooLongError when no whole line waits and the next line,
    // ended or not, is too long.
    void checkNextLine() const;
    // The next whole line without its line end; it joins the reply in
    // progress, or begins one. nullopt when no whole line waits.
    std::optional<std::string> takeLine();

    // Whether the lines taken since the reply began form a whole reply.
    bool replyComplete() const { return complete_; }
    // Ends the reply in progress, whole or cut short; the next line taken
    // begins a new one.
    Reply takeReply();
    // Forgets the lines taken of a reply that was not taken.
    void startReply();
    // Takes lines until a reply is whole; nullopt while its last line has
    // not come (the lines taken meanwhile stay in the reply in progress).
    std::optional<Reply> nextReply();

    // The whole lines not taken yet, oldest first; they stay.
    std::vector<std::string> bufferedLines() const;
    // Drops everything: the bytes, a too-long line, the reply in progress.
    void clear();

private:
    std::string buffer_;
    std::size_t start_ = 0;   // where the part not taken yet begins
    std::size_t pending_ = 0; // the length of the unended line at the end
    bool tooLong_ = false;    // a too-long line follows the buffered ones
    Reply reply_;             // in progress: no lines when none began
    std::size_t kept_ = 0;    // what the reply in progress keeps of its lines
    bool complete_ = false;
};

} // namespace ftp
