#include "ftp/reply_rules.h"

#include <array>
#include <cstddef>

namespace ftp {

namespace {

using Range = ReplyRule::Range;

constexpr Range kNothing{1, 0};
constexpr Range kFrom301{301, 599}; // intermediate (but 300) and negative replies
constexpr Range kFrom400{400, 599}; // negative replies
constexpr Range kFrom401{401, 599}; // negative replies but 400

// One row a command, in the order of the enum. A transfer command's first
// reply may be preliminary (the data phase begins) or a completion (it ends
// at once); the replies after a preliminary one end the data phase.
constexpr std::array<ReplyRule, 14> kRules{{
    // command           answer    after 1yz  offered
    {Command::Greeting, kNothing, kNothing, false}, // only its loss ends the login
    {Command::USER,     kFrom401, kFrom401, true},
    {Command::PASS,     kFrom401, kFrom401, true},
    {Command::CWD,      kFrom400, kFrom400, true},
    {Command::DELE,     kFrom400, kFrom400, true},
    {Command::TYPE,     kFrom400, kFrom400, true},
    {Command::PORT,     kFrom301, kFrom301, true},
    {Command::LIST,     kFrom301, kFrom400, true},
    {Command::REST,     kFrom400, kFrom400, true}, // 350 is its positive answer
    {Command::RETR,     kFrom301, kFrom400, true},
    {Command::STOR,     kFrom301, kFrom400, true},
    {Command::APPE,     kFrom301, kFrom400, true},
    {Command::QUIT,     kFrom301, kFrom301, true},
    // Only 257 gives the name asked for; the caller judges the rest. PWD is
    // no operation of the failure event's kinds.
    {Command::PWD,      kFrom400, kFrom400, false},
}};

constexpr bool RowsInEnumOrder()
{
    for (std::size_t i = 0; i < kRules.size(); ++i)
        if (static_cast<std::size_t>(kRules[i].command) != i)
            return false;
    return kRules.size() == static_cast<std::size_t>(Command::PWD) + 1;
}
static_assert(RowsInEnumOrder(), "one rule a command, in the order of the enum");

} // namespace

const ReplyRule& RuleFor(Command command)
{
    return kRules[static_cast<std::size_t>(command)];
}

bool Refuses(const Reply& reply, Command command, ReplyStage stage)
{
    if (reply.lost)
        return true;
    const ReplyRule& rule = RuleFor(command);
    return (stage == ReplyStage::Answer ? rule.answer : rule.afterPreliminary).contains(reply.code);
}

} // namespace ftp
