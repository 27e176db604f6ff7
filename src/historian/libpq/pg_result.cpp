/*
 * Reads cells out of a libpq result and turns a failed result into text. PgResult owns the
 * PGresult and frees it through its deleter, so a view from Bytes ends with it. The numeric
 * accessors pass the cell's raw pointer to the binary readers.
 */
#include "src/historian/libpq/pg_result.h"

#include <libpq-fe.h>

#include "src/historian/libpq/binary_form.h"
#include "src/historian/libpq/server_message.h"
#include "src/text/one_line.h"

namespace quorvel::postgres {

void PgResult::Clear::operator()(PGresult* result) const { PQclear(result); }

int PgResult::rows() const { return PQntuples(get()); }
int PgResult::columns() const { return PQnfields(get()); }
bool PgResult::IsNull(int row, int column) const { return PQgetisnull(get(), row, column) != 0; }

std::string_view PgResult::Bytes(int row, int column) const {
  return std::string_view(PQgetvalue(get(), row, column),
                          static_cast<std::size_t>(PQgetlength(get(), row, column)));
}

// Neither null nor length is checked here or in the accessors below. libpq gives an empty string
// for an SQL NULL, so ask IsNull first.
std::int16_t PgResult::Int16(int row, int column) const {
  return ReadInt16(PQgetvalue(get(), row, column));
}
std::int32_t PgResult::Int32(int row, int column) const {
  return ReadInt32(PQgetvalue(get(), row, column));
}
std::int64_t PgResult::Int64(int row, int column) const {
  return ReadInt64(PQgetvalue(get(), row, column));
}
double PgResult::Float8(int row, int column) const {
  return ReadFloat8(PQgetvalue(get(), row, column));
}

std::string ResultSqlState(const PGresult* result) {
  const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
  return state != nullptr ? state : "";
}

// Without a primary message field, libpq's whole error text stands in. Primary P with detail D and
// no hint gives "P (D)".
std::string ResultReason(const PGresult* result) {
  const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
  if (primary == nullptr) return OneLine(PQresultErrorMessage(result));
  std::string reason = primary;
  if (const char* detail = PQresultErrorField(result, PG_DIAG_MESSAGE_DETAIL)) {
    reason += " (";
    reason += detail;
    reason += ")";
  }
  if (const char* hint = PQresultErrorField(result, PG_DIAG_MESSAGE_HINT)) {
    reason += " (";
    reason += hint;
    reason += ")";
  }
  return OneLine(reason);
}

}  // namespace quorvel::postgres
