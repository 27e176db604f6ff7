/*
 * Puts the server's name before a reason; of the two, just the reason is folded by OneLine.
 */
#include "src/historian/libpq/server_message.h"

#include "src/text/one_line.h"

namespace quorvel::postgres {

std::string ServerMessage(std::string_view server, std::string_view reason) {
  std::string message = "PostgreSQL server ";
  message += server;
  message += ": ";
  message += OneLine(reason);
  return message;
}

}  // namespace quorvel::postgres
