#pragma once

#include <string>
#include <string_view>

namespace quorvel::postgres {

// Text on one line: line breaks and tabs, with the blanks around them,
// become one blank; trailing blanks are removed.
std::string OneLine(std::string_view text);

// "PostgreSQL server HOST port PORT: REASON", the reason on one line.
std::string ServerMessage(std::string_view server, std::string_view reason);

}  // namespace quorvel::postgres
