/*
 * Maps each Command to its verb with a switch that has no default, so a compiler that warns about
 * unhandled enumerators can point out a forgotten one.
 */
#include "ftp/command.h"

namespace ftp {

std::string_view CommandName(Command command)
{
    switch (command) {
    case Command::Greeting:
        return "";
    case Command::USER:
        return "USER";
    case Command::PASS:
        return "PASS";
    case Command::CWD:
        return "CWD";
    case Command::DELE:
        return "DELE";
    case Command::TYPE:
        return "TYPE";
    case Command::PORT:
        return "PORT";
    case Command::LIST:
        return "LIST";
    case Command::REST:
        return "REST";
    case Command::RETR:
        return "RETR";
    case Command::STOR:
        return "STOR";
    case Command::APPE:
        return "APPE";
    case Command::QUIT:
        return "QUIT";
    case Command::PWD:
        return "PWD";
    }
    // Reached only by a value outside the enumerators, such as a cast integer.
    return "";
}

} // namespace ftp
