#pragma once

// Command: the commands the FTP client sends and judges the replies of.

#include <string_view>

namespace ftp {

// Greeting stands for the server's first reply, which answers no command.
enum class Command { Greeting, USER, PASS, CWD, DELE, TYPE, PORT, LIST, REST, RETR, STOR, APPE, QUIT, PWD };

// The command's verb as it goes on the wire; "" for the greeting.
std::string_view CommandName(Command command);

} // namespace ftp
