#pragma once

#include <string>
#include <string_view>

namespace quorvel {

// A server's or a driver's text on one line of the log: line breaks and
// tabs, with the blanks around them, become one blank; trailing blanks are
// removed. Blanks elsewhere are kept as the text has them.
std::string OneLine(std::string_view text);

}  // namespace quorvel
