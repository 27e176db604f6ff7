#pragma once

#include <string_view>

namespace quorvel {

// Blank trimming. A blank is the space character only: tabs, carriage
// returns and line feeds are ordinary characters here and are kept.
// The results view the argument's characters.

// The text without leading and trailing blanks.
std::string_view TrimBlanks(std::string_view text);
// The text without leading blanks.
std::string_view TrimLeadingBlanks(std::string_view text);
// The text without trailing blanks.
std::string_view TrimTrailingBlanks(std::string_view text);

}  // namespace quorvel
