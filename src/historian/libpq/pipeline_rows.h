#pragma once

#include <libpq-fe.h>

#include <cstddef>
#include <functional>

#include "src/historian/backend/sample_source.h"
#include "src/historian/libpq/pg_connection.h"
#include "src/historian/libpq/server_link.h"

namespace quorvel::postgres {

// The rows of a window's statements, sent on a link in pipeline mode (the
// one being read first, possibly more sent ahead behind them), streamed
// one at a time and in order: a row stream of backend::StreamCursor.
class PipelineRows {
 public:
  // Fills a sample from a row of the single-row mode.
  using ReadRow = std::function<void(const PGresult* row, StoredSample& sample)>;
  // Reads the whole result of a window's last statement when that is a
  // check of what the rows came from, not rows; throws Error.
  using CheckLast = std::function<void(PgResult result)>;
  // What a pass that ends before the rows do leaves behind. Cancelling
  // costs a connection to the server and what was sent ahead; rows the
  // server limits itself end soon anyway, and are read instead:
  enum class EarlyEnd {
    kCancel,         // always cancelled
    kReadLast,       // read when only the last statement (limited) is left
    kReadLastAlone,  // read when only the last statement (limited) and the
                     // check are left, and nothing was sent behind them
  };

  // The rows of the first `statements` statements in flight on `link`,
  // the last of them read by `check_last` when it is given.
  PipelineRows(ServerLink& link, std::size_t statements, ReadRow read_row, EarlyEnd early_end,
               CheckLast check_last = nullptr)
      : link_(link),
        left_(statements),
        read_row_(std::move(read_row)),
        early_end_(early_end),
        check_last_(std::move(check_last)) {}

  bool Next(StoredSample& sample);
  void Abandon() noexcept;
  void Stop() noexcept;

 private:
  void ReadCheck();
  [[noreturn]] void Fail(const std::string& message, bool cancel);

  ServerLink& link_;
  std::size_t left_;  // of the statements, those not read to their end
  ReadRow read_row_;
  EarlyEnd early_end_;
  CheckLast check_last_;
  bool row_mode_ = false;
  PgResult row_;
};

}  // namespace quorvel::postgres
