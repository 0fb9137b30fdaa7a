/*
 * Cuts a byte stream into lines and groups the lines into replies. feed appends to one buffer,
 * where start_ marks what has been taken and pending_ measures the unended line at the end.
 * takeLine moves start_ on and updates the reply in progress; nextReply repeats that until the
 * reply is whole. After a too-long line, feed ignores its input until clear is called.
 */
#include "ftp/reply_assembler.h"

#include "ftp/errors.h"

namespace ftp {

namespace {

// A line of at most kMaxLineLength characters and its CR.
constexpr std::size_t kMaxLineWithCr = kMaxLineLength + 1;

std::string WithoutCr(std::string line)
{
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

} // namespace

ReplyAssembler::ReplyAssembler()
{
    buffer_.reserve(2 * kMaxLineLength);
}

void ReplyAssembler::feed(std::string_view bytes)
{
    if (tooLong_)
        return;
    // The lines taken leave the buffer here, once per piece.
    buffer_.erase(0, start_);
    start_ = 0;
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\n');
        const std::size_t length = end == std::string_view::npos ? bytes.size() : end;
        // The CR counts while it is in the buffer: 65536 characters and a CR make 65537, which
        // still fits.
        if (pending_ + length > kMaxLineWithCr) {
            // Removes the part of the long line that came in earlier pieces, so that the buffer
            // ends with a whole line or is empty.
            buffer_.resize(buffer_.size() - pending_);
            pending_ = 0;
            tooLong_ = true;
            return;
        }
        const std::size_t taken = end == std::string_view::npos ? length : length + 1;
        buffer_.append(bytes.substr(0, taken));
        pending_ = end == std::string_view::npos ? pending_ + length : 0;
        bytes.remove_prefix(taken);
    }
}

bool ReplyAssembler::hasLine() const
{
    return buffer_.find('\n', start_) != std::string::npos;
}

void ReplyAssembler::checkNextLine() const
{
    if (tooLong_ && !hasLine())
        throw LineTooLongError(kLineTooLong);
}

std::optional<std::string> ReplyAssembler::takeLine()
{
    const std::size_t end = buffer_.find('\n', start_);
    if (end == std::string::npos) {
        checkNextLine();
        return std::nullopt;
    }
    std::string line = WithoutCr(buffer_.substr(start_, end - start_));
    start_ = end + 1;
    // Nothing is left, not even an unended line, so pending_ is already 0 and needs no change.
    if (start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    }
    if (reply_.lines.empty() || complete_) {
        reply_ = Reply{line, ReplyCode(line), false, {}};
        complete_ = false;
        kept_ = 0;
    }
    const std::size_t cost = line.size() + sizeof(std::string);
    // The first line is kept whatever its length. Dropping later ones does not affect where the
    // reply ends, since ReplyContinues is given reply_.line and the current line.
    if (reply_.lines.empty() || kept_ + cost <= kMaxReplyKept) {
        kept_ += cost;
        reply_.lines.push_back(line);
    }
    complete_ = !ReplyContinues(reply_.line, line);
    return line;
}

Reply ReplyAssembler::takeReply()
{
    Reply reply = std::move(reply_);
    startReply();
    return reply;
}

void ReplyAssembler::startReply()
{
    // kept_ may stay as it is: with no lines in reply_, the next takeLine sets it to 0.
    reply_ = Reply{};
    complete_ = false;
}

std::optional<Reply> ReplyAssembler::nextReply()
{
    // Tests whether a line came, not its text, so an empty line does not stop the loop.
    while (takeLine())
        if (complete_)
            return takeReply();
    return std::nullopt;
}

std::vector<std::string> ReplyAssembler::bufferedLines() const
{
    std::vector<std::string> lines;
    for (std::size_t begin = start_, end; (end = buffer_.find('\n', begin)) != std::string::npos; begin = end + 1)
        lines.push_back(WithoutCr(buffer_.substr(begin, end - begin)));
    return lines;
}

void ReplyAssembler::clear()
{
    buffer_.clear();
    start_ = 0;
    pending_ = 0;
    tooLong_ = false;
    startReply();
}

} // namespace ftp
