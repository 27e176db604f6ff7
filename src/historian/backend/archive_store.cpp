#include "src/historian/backend/archive_store.h"

namespace quorvel {

std::optional<std::string> NameLengthProblem(std::string_view name) {
  if (name.size() <= kMaxNameBytes) return std::nullopt;
  return "the name is " + std::to_string(name.size()) + " bytes long; a name holds at most " +
         std::to_string(kMaxNameBytes) + " bytes, the most a setting of Quorvel can hold";
}

std::optional<std::string> NameProblem(std::string_view name) {
  if (name.empty()) return "the name is empty";
  if (auto problem = NameLengthProblem(name)) return problem;
  if (name.front() == ' ' || name.back() == ' ') return "the name starts or ends with a blank";
  for (const char c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return "the name holds a control character (a tab or a line end, for example)";
    }
  }
  return std::nullopt;
}

}  // namespace quorvel
