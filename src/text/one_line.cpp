#include "src/text/one_line.h"

namespace quorvel {

std::string OneLine(std::string_view text) {
  std::string line;
  line.reserve(text.size());
  bool at_break = false;
  for (char c : text) {
    if (c == '\n' || c == '\r' || c == '\t') {
      at_break = true;
      continue;
    }
    if (at_break) {
      if (c == ' ') continue;
      while (!line.empty() && line.back() == ' ') line.pop_back();
      if (!line.empty()) line += ' ';
      at_break = false;
    }
    line += c;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

}  // namespace quorvel
