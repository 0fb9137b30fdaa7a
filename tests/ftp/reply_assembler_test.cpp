// The pure reply assembler: lines and replies from bytes in any pieces, the
// continuation rules, and the bound on a line.

#include "ftp/reply_assembler.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

struct Assembled {
    std::vector<int> codes;
    std::vector<Lines> replies;
    bool operator==(const Assembled&) const = default;
};

// Feeds the pieces one after another and collects every whole reply.
Assembled Assemble(const std::vector<std::string_view>& pieces)
{
    ftp::ReplyAssembler assembler;
    Assembled out;
    for (auto piece : pieces) {
        assembler.feed(piece);
        while (auto reply = assembler.nextReply()) {
            EXPECT_EQ(reply->line, reply->lines.front());
            out.codes.push_back(reply->code);
            out.replies.push_back(reply->lines);
        }
    }
    return out;
}

// The ways to cut the bytes checked for each case: whole, byte by byte, and
// in two pieces at every place.
std::vector<std::vector<std::string_view>> Cuts(std::string_view bytes)
{
    std::vector<std::vector<std::string_view>> cuts{{bytes}, {}};
    for (std::size_t i = 0; i < bytes.size(); ++i)
        cuts[1].push_back(bytes.substr(i, 1));
    for (std::size_t i = 1; i < bytes.size(); ++i)
        cuts.push_back({bytes.substr(0, i), bytes.substr(i)});
    return cuts;
}

TEST(ReplyAssembler, RepliesDoNotDependOnHowTheBytesArePieced)
{
    const struct {
        const char* name;
        std::string bytes;
        Assembled replies;
    } cases[] = {
        {"one line", "220 Ready\r\n", {{220}, {{"220 Ready"}}}},
        {"bare LF", "200 OK\n", {{200}, {{"200 OK"}}}},
        {"two replies", "150 Opening\r\n226 Done\r\n", {{150, 226}, {{"150 Opening"}, {"226 Done"}}}},
        {"indented lines", "220-Welcome\r\n to the server\r\n220 Ready\r\n",
         {{220}, {{"220-Welcome", " to the server", "220 Ready"}}}},
        {"free text inside", "250-First\r\nfree text\r\n230-other code\r\n250 Done\r\n",
         {{250}, {{"250-First", "free text", "230-other code", "250 Done"}}}},
        {"a bare code ends it", "220-a\r\n220\r\n211 Next\r\n", {{220, 211}, {{"220-a", "220"}, {"211 Next"}}}},
        {"another code ends it", "220-a\r\n221 b\r\n", {{220}, {{"220-a", "221 b"}}}},
        {"no code", "hello\r\n", {{0}, {{"hello"}}}},
        {"empty line", "\r\n200 x\r\n", {{0, 200}, {{""}, {"200 x"}}}},
        {"inner CR kept", "200 a\rb\r\n", {{200}, {{"200 a\rb"}}}},
        {"unended last line", "200 a\r\n200 b", {{200}, {{"200 a"}}}},
        {"unended reply", "220-a\r\n b\r\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& pieces : Cuts(c.bytes))
            ASSERT_EQ(Assemble(pieces), c.replies) << pieces.size() << " pieces, first " << pieces.front().size();
    }
}

TEST(ReplyAssembler, LinesAreTakenOneByOneAsTheyCome)
{
    ftp::ReplyAssembler assembler;
    assembler.feed("220-Welcome\r\n to");
    EXPECT_TRUE(assembler.hasLine());
    EXPECT_EQ(assembler.bufferedLines(), Lines{"220-Welcome"});
    EXPECT_EQ(assembler.bufferedLines(), Lines{"220-Welcome"}); // they stay
    EXPECT_EQ(assembler.takeLine(), "220-Welcome");
    EXPECT_FALSE(assembler.replyComplete());
    EXPECT_FALSE(assembler.hasLine());
    EXPECT_EQ(assembler.takeLine(), std::nullopt);
    assembler.feed(" the server\r\n220 Ready\r\n");
    EXPECT_EQ(assembler.bufferedLines(), (Lines{" to the server", "220 Ready"}));
    EXPECT_EQ(assembler.takeLine(), " to the server");
    EXPECT_FALSE(assembler.replyComplete());
    EXPECT_EQ(assembler.takeLine(), "220 Ready");
    EXPECT_TRUE(assembler.replyComplete());
    const ftp::Reply reply = assembler.takeReply();
    EXPECT_EQ(reply.code, 220);
    EXPECT_EQ(reply.line, "220-Welcome");
    EXPECT_EQ(reply.lines, (Lines{"220-Welcome", " to the server", "220 Ready"}));
    EXPECT_FALSE(reply.lost);
}

TEST(ReplyAssembler, AReplyCutShortOrForgotten)
{
    ftp::ReplyAssembler assembler;
    assembler.feed("220-Welcome\r\n");
    ASSERT_EQ(assembler.nextReply(), std::nullopt);
    // The line taken stays in the reply in progress; takeReply ends it.
    const ftp::Reply cut = assembler.takeReply();
    EXPECT_EQ(cut.code, 220);
    EXPECT_EQ(cut.lines, Lines{"220-Welcome"});

    // After startReply, the next line begins a new reply rather than
    // ending the one begun.
    assembler.feed("250-First\r\n");
    ASSERT_EQ(assembler.nextReply(), std::nullopt);
    assembler.startReply();
    assembler.feed("200 Done\r\n");
    const auto next = assembler.nextReply();
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->code, 200);
    EXPECT_EQ(next->lines, Lines{"200 Done"});
}

TEST(ReplyAssembler, TheLongestLineIsTaken)
{
    const std::string longest = "250 " + std::string(ftp::kMaxLineLength - 4, 'x');
    for (const char* end : {"\r\n", "\n"}) {
        ftp::ReplyAssembler assembler;
        assembler.feed(longest + end);
        EXPECT_EQ(assembler.takeLine(), longest);
    }
    // Without a CR, a line may use the CR's place.
    ftp::ReplyAssembler assembler;
    assembler.feed(longest + "y\n");
    EXPECT_EQ(assembler.takeLine(), longest + "y");
}

TEST(ReplyAssembler, ALineOverTheBoundEndsWhatCanBeRead)
{
    const std::string overlong(ftp::kMaxLineLength + 2, 'y');
    const struct {
        const char* name;
        std::vector<std::string> pieces;
    } cases[] = {
        {"ended", {"220 a\r\n211 b\r\n" + overlong + "\r\n250 After it.\r\n"}},
        {"unended", {"220 a\r\n211 b\r\n" + overlong}},
        {"in pieces", {"220 a\r\n211 b\r\n" + overlong.substr(0, 1000), overlong.substr(1000), "\r\n250 After.\r\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ftp::ReplyAssembler assembler;
        for (const auto& piece : c.pieces)
            assembler.feed(piece);
        // The lines before it are still there, then every take fails.
        EXPECT_EQ(assembler.bufferedLines(), (Lines{"220 a", "211 b"}));
        EXPECT_NO_THROW(assembler.checkNextLine());
        EXPECT_EQ(assembler.takeLine(), "220 a");
        EXPECT_EQ(assembler.takeLine(), "211 b");
        EXPECT_THROW(assembler.checkNextLine(), ftp::LineTooLongError);
        EXPECT_THROW(assembler.takeLine(), ftp::LineTooLongError);
        assembler.feed("200 later\r\n");
        EXPECT_THROW(assembler.takeLine(), ftp::LineTooLongError);
        EXPECT_EQ(assembler.bufferedLines(), Lines{});
        // clear() starts afresh.
        assembler.clear();
        assembler.feed("200 fresh\r\n");
        EXPECT_EQ(assembler.takeLine(), "200 fresh");
    }
}

TEST(ReplyAssembler, AnUnendedLineFailsOnlyOncePastTheBound)
{
    ftp::ReplyAssembler assembler;
    // The longest line and the room for its CR, not ended yet.
    assembler.feed(std::string(ftp::kMaxLineLength + 1, 'z'));
    EXPECT_NO_THROW(assembler.checkNextLine());
    EXPECT_EQ(assembler.takeLine(), std::nullopt);
    assembler.feed("z");
    EXPECT_THROW(assembler.takeLine(), ftp::LineTooLongError);
}

TEST(ReplyAssembler, AReplyWithoutEndKeepsABoundedPartOfItsLines)
{
    // "220-" and then empty continuation lines: each one byte on the wire.
    const std::size_t count = 200000;
    ftp::ReplyAssembler assembler;
    assembler.feed("220-Welcome\r\n");
    std::size_t taken = 0;
    for (std::size_t i = 0; i < count; ++i) {
        assembler.feed("\n");
        while (assembler.takeLine())
            ++taken;
    }
    assembler.feed("220 Ready\r\n");
    const auto reply = assembler.nextReply();
    // Every line was taken (and so reported), the reply ends where it ends...
    EXPECT_EQ(taken, count + 1);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->code, 220);
    EXPECT_EQ(reply->line, "220-Welcome");
    // ...but the reply keeps only as much of its lines as its bound allows.
    EXPECT_LE(reply->lines.size() * sizeof(std::string), ftp::ReplyAssembler::kMaxReplyKept);
    EXPECT_GT(reply->lines.size(), 1000u);
    EXPECT_EQ(reply->lines.front(), "220-Welcome");
    // The next reply starts with nothing kept.
    assembler.feed("211-a\r\n b\r\n211 c\r\n");
    EXPECT_EQ(assembler.nextReply()->lines, (Lines{"211-a", " b", "211 c"}));
}

} // namespace
