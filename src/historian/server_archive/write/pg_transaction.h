#pragma once

#include "src/historian/libpq/pg_connection.h"
#include "src/platform/error.h"

namespace quorvel {

// Runs `work` in a transaction of its own on `connection`: committed when
// it returns, rolled back when it throws (the first error is the one that
// reaches the caller).
template <typename Work>
void InTransaction(postgres::PgConnection& connection, Work work) {
  connection.Execute("BEGIN");
  try {
    work();
    connection.Execute("COMMIT");
  } catch (...) {
    try {
      connection.Execute("ROLLBACK");
    } catch (const Error&) {
      // The first error is the one to report.
    }
    throw;
  }
}

}  // namespace quorvel
