#pragma once

// ReplyRule: the reply codes that refuse each command, in one table read by Refuses. Pure.

#include "ftp/command.h"
#include "ftp/reply.h"

namespace ftp {

// Which of a command's replies is judged.
enum class ReplyStage {
    Answer,           // the reply to the command: a transfer command's first
                      // reply, any other command's final one
    AfterPreliminary, // a transfer command's replies after a preliminary one
};

struct ReplyRule {
    // Codes from lowest to highest refuse the command; all others, and
    // replies without a code (0), are accepted.
    struct Range {
        int lowest;
        int highest;
        bool contains(int code) const { return code >= lowest && code <= highest; }
    };

    Command command;
    Range answer;
    Range afterPreliminary;
    // A refusal is offered to the failure event before it ends the operation.
    bool offered;
};

const ReplyRule& RuleFor(Command command);

// Whether the reply refuses the command. The reply that stands for a lost
// control connection refuses every command.
bool Refuses(const Reply& reply, Command command, ReplyStage stage);

} // namespace ftp
