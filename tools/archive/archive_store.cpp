/*
 * Tests the name for emptiness first, since front and back need a character, and returns the first
 * problem found.
 */
#include "tools/archive/archive_store.h"

namespace quorvel {

std::optional<std::string> NameProblem(std::string_view name) {
  if (name.empty()) return "the name is empty";
  if (name.front() == ' ' || name.back() == ' ') return "the name starts or ends with a blank";
  for (const char c : name) {
    // Without the cast, UTF-8 bytes could be negative and count as control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return "the name holds a control character (a tab or a line end, for example)";
    }
  }
  return std::nullopt;
}

}  // namespace quorvel
