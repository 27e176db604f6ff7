#pragma once

#include <cstdint>
#include <string_view>

#include "tools/archive/cli/command_line.h"

namespace quorvel {

// The value of an option as a whole number from `low` to `high`. Throws
// UsageError, for the parsed command, naming the option and the range.
std::int64_t IntegerOption(const ParsedCommand& parsed, std::string_view name, std::int64_t low,
                           std::int64_t high);

}  // namespace quorvel
