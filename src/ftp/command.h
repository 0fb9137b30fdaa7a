#pragma once

// Command: the commands the FTP client sends and judges the replies of.

#include <string_view>

namespace ftp {

// Greeting stands for the server's first reply, which answers no command.
// The last six serve passive mode, IPv6 and TLS.
enum class Command {
    Greeting, USER, PASS, CWD, DELE, TYPE, PORT, LIST, REST, RETR, STOR, APPE, QUIT, PWD,
    EPSV, PASV, EPRT, AUTH, PBSZ, PROT
};

// The command's verb as it goes on the wire; "" for the greeting.
std::string_view CommandName(Command command);

} // namespace ftp
