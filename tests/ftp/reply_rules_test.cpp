// The reply rules: which replies refuse each command the client sends, and
// the names of the commands.

#include "ftp/reply_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ftp::Command;
using ftp::ReplyStage;

ftp::Reply ReplyWithCode(int code)
{
    return ftp::Reply{std::to_string(code) + " text", code, false, {}};
}

TEST(ReplyRules, WhatRefusesEachCommand)
{
    const struct {
        Command command;
        ReplyStage stage;
        std::vector<int> accepted;
        std::vector<int> refused;
    } cases[] = {
        // The greeting is never refused by its code.
        {Command::Greeting, ReplyStage::Answer, {0, 120, 220, 421, 530, 554}, {}},
        // The login: 400 alone is no refusal.
        {Command::USER, ReplyStage::Answer, {0, 230, 331, 332, 399, 400, 600}, {401, 421, 500, 530, 599}},
        {Command::PASS, ReplyStage::Answer, {0, 202, 230, 400, 600}, {401, 530, 599}},
        {Command::CWD, ReplyStage::Answer, {0, 200, 250, 350, 399, 600}, {400, 421, 550, 599}},
        {Command::DELE, ReplyStage::Answer, {250, 399}, {400, 450, 550}},
        {Command::TYPE, ReplyStage::Answer, {200, 399}, {400, 504}},
        // PORT: an intermediate reply refuses it (300 aside).
        {Command::PORT, ReplyStage::Answer, {0, 200, 299, 300, 600}, {301, 350, 421, 501, 599}},
        // REST's positive answer is intermediate.
        {Command::REST, ReplyStage::Answer, {0, 200, 350, 399}, {400, 501, 599}},
        {Command::QUIT, ReplyStage::Answer, {0, 200, 221, 300}, {301, 350, 500}},
        // A transfer command: its first reply opens the data phase
        // (preliminary) or ends it at once (completion); the replies after a
        // preliminary one are refusals only when negative.
        {Command::LIST, ReplyStage::Answer, {0, 125, 150, 226, 300, 600}, {301, 350, 425, 450, 550, 599}},
        {Command::LIST, ReplyStage::AfterPreliminary, {0, 150, 226, 350, 399, 600}, {400, 425, 451, 599}},
        {Command::RETR, ReplyStage::Answer, {150, 226, 300}, {301, 425, 550}},
        {Command::RETR, ReplyStage::AfterPreliminary, {226, 350}, {400, 426, 550}},
        {Command::STOR, ReplyStage::Answer, {150, 226, 300}, {301, 452, 553}},
        {Command::STOR, ReplyStage::AfterPreliminary, {226, 350}, {400, 426, 552}},
        {Command::APPE, ReplyStage::Answer, {150, 226, 300}, {301, 450, 550}},
        {Command::APPE, ReplyStage::AfterPreliminary, {226, 350}, {400, 426, 550}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(ftp::CommandName(c.command)) +
                     (c.stage == ReplyStage::Answer ? " answer" : " after preliminary"));
        for (int code : c.accepted)
            EXPECT_FALSE(ftp::Refuses(ReplyWithCode(code), c.command, c.stage)) << code;
        for (int code : c.refused)
            EXPECT_TRUE(ftp::Refuses(ReplyWithCode(code), c.command, c.stage)) << code;
    }
}

const Command kAll[] = {Command::Greeting, Command::USER, Command::PASS, Command::CWD, Command::DELE,
                        Command::TYPE,     Command::PORT, Command::LIST, Command::REST, Command::RETR,
                        Command::STOR,     Command::APPE, Command::QUIT};

TEST(ReplyRules, ALostConnectionRefusesEveryCommand)
{
    const ftp::Reply lost{ftp::kDisconnectedReply, 421, true, {}};
    for (Command command : kAll) {
        EXPECT_TRUE(ftp::Refuses(lost, command, ReplyStage::Answer)) << ftp::CommandName(command);
        EXPECT_TRUE(ftp::Refuses(lost, command, ReplyStage::AfterPreliminary)) << ftp::CommandName(command);
    }
}

TEST(ReplyRules, RefusalsGoToTheFailureEventButTheGreetings)
{
    for (Command command : kAll) {
        EXPECT_EQ(ftp::RuleFor(command).command, command);
        EXPECT_EQ(ftp::RuleFor(command).offered, command != Command::Greeting) << ftp::CommandName(command);
    }
}

TEST(ReplyRules, CommandNamesAreTheVerbs)
{
    std::vector<std::string> names;
    for (Command command : kAll)
        names.emplace_back(ftp::CommandName(command));
    EXPECT_EQ(names, (std::vector<std::string>{"", "USER", "PASS", "CWD", "DELE", "TYPE", "PORT", "LIST", "REST",
                                               "RETR", "STOR", "APPE", "QUIT"}));
}

TEST(ReplyRules, PwdIsRefusedByNegativeRepliesAndNotOfferedToTheFailureEvent)
{
    for (int code : {0, 200, 257, 350, 399})
        EXPECT_FALSE(ftp::Refuses(ReplyWithCode(code), Command::PWD, ReplyStage::Answer)) << code;
    for (int code : {400, 421, 502, 550, 599})
        EXPECT_TRUE(ftp::Refuses(ReplyWithCode(code), Command::PWD, ReplyStage::Answer)) << code;
    EXPECT_EQ(ftp::RuleFor(Command::PWD).command, Command::PWD);
    EXPECT_FALSE(ftp::RuleFor(Command::PWD).offered);
    EXPECT_EQ(ftp::CommandName(Command::PWD), "PWD");
}

} // namespace
