/*
 * Looks up libpq options by keyword in an array ended by a null keyword; an absent option and one
 * without a value both give an empty string.
 */
#include "src/historian/libpq/conninfo.h"

#include <libpq-fe.h>

#include <cstring>

namespace quorvel::postgres {

std::string ConninfoValue(const PQconninfoOption* options, const char* keyword) {
  for (const PQconninfoOption* option = options; option != nullptr && option->keyword != nullptr;
       ++option) {
    if (std::strcmp(option->keyword, keyword) == 0 && option->val != nullptr) return option->val;
  }
  return "";
}

std::string ConnectionOption(PGconn* connection, const char* keyword) {
  PQconninfoOption* options = PQconninfo(connection);
  // Copied before the free, which releases the option values too.
  std::string value = ConninfoValue(options, keyword);
  PQconninfoFree(options);
  return value;
}

}  // namespace quorvel::postgres
