#pragma once

// Text helpers shared by the protocols: the one file-mask matcher.

#include <string_view>

namespace platform {

// A ";"-separated list of masks against a bare name (blanks around each mask
// are ignored; an empty list matches every name). Each mask is case-blind,
// "*" matches any run and "?" one character; a name without "." is compared
// as if it ended with "."; "*" and "*.*" match every name; a mask with a
// folder part ("/") matches nothing.
bool MatchesMaskList(std::string_view name, std::string_view maskList);

} // namespace platform
