#pragma once

#include <string>
#include <string_view>

namespace quorvel::postgres {

// "PostgreSQL server HOST port PORT: REASON", the reason on one line.
std::string ServerMessage(std::string_view server, std::string_view reason);

}  // namespace quorvel::postgres
