#include "src/historian/server_archive/write/pg_log_flusher.h"

#include <chrono>

#include "src/platform/error.h"

namespace quorvel {
namespace {

// The transaction id is taken only when the log holds more than a
// megabyte that is not written out: an idle or slow server gets no
// commits from the flusher.
constexpr std::string_view kFlushSql =
    "SELECT CASE WHEN pg_catalog.pg_wal_lsn_diff(pg_catalog.pg_current_wal_insert_lsn(), "
    "pg_catalog.pg_current_wal_flush_lsn()) > 1048576 THEN pg_catalog.pg_current_xact_id() END";

constexpr auto kInterval = std::chrono::milliseconds(2);

}  // namespace

PgLogFlusher::PgLogFlusher(std::unique_ptr<postgres::PgConnection> connection)
    : connection_(std::move(connection)), thread_([this] { Run(); }) {}

PgLogFlusher::~PgLogFlusher() {
  stop_ = true;
  thread_.join();
}

void PgLogFlusher::Run() {
  try {
    while (!stop_) {
      connection_->Execute(kFlushSql);
      std::this_thread::sleep_for(kInterval);
    }
  } catch (const Error&) {
    // Only the writing gets slower; the writers learn of a lost server
    // on their own connections.
  }
}

}  // namespace quorvel
