#include "src/historian/libpq/server_message.h"

namespace quorvel::postgres {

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

std::string ServerMessage(std::string_view server, std::string_view reason) {
  std::string message = "PostgreSQL server ";
  message += server;
  message += ": ";
  message += OneLine(reason);
  return message;
}

}  // namespace quorvel::postgres
