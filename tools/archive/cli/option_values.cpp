/*
 * Reads an option's text as a decimal number and reports anything unsuitable as a usage error.
 */
#include "tools/archive/cli/option_values.h"

#include <charconv>
#include <string>

namespace quorvel {

std::int64_t IntegerOption(const ParsedCommand& parsed, std::string_view name, std::int64_t low,
                           std::int64_t high) {
  const std::string& text = parsed.Value(name);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use, so the `end` test refuses 12x. The
  // error code covers overflow and empty text, which is also what an option not given yields.
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    throw UsageError(std::string(name) + " needs a whole number from " + std::to_string(low) +
                         " to " + std::to_string(high) + ", not '" + text + "'",
                     std::string(parsed.command->name));
  }
  return value;
}

}  // namespace quorvel
