#pragma once

#include <libpq-fe.h>

#include <string>

namespace quorvel::postgres {

// The value of `keyword` in a list of libpq's connection options (from
// PQconninfo or PQconninfoParse), "" when it has none.
std::string ConninfoValue(const PQconninfoOption* options, const char* keyword);

// The value libpq took for a connection's option `keyword`, "" when none.
std::string ConnectionOption(PGconn* connection, const char* keyword);

}  // namespace quorvel::postgres
