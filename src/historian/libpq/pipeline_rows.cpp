#include "src/historian/libpq/pipeline_rows.h"

#include <string>

#include "src/platform/error.h"

namespace quorvel::postgres {

bool PipelineRows::Next(StoredSample& sample) {
  for (;;) {
    // Statements sent behind these are the next pass's.
    if (left_ == 0) {
      row_ = PgResult();
      return false;
    }
    if (left_ == 1 && check_last_) {
      ReadCheck();
      continue;
    }
    if (!row_mode_) {
      // Chosen for each statement before its first result.
      if (PQsetSingleRowMode(link_.connection->get()) == 0) {
        Fail(link_.connection->Message("cannot read the rows one at a time"), true);
      }
      row_mode_ = true;
    }
    PgResult result = link_.connection->NextResult();
    const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_TUPLES_OK;
    if (status == PGRES_SINGLE_TUPLE) {
      row_ = std::move(result);
      read_row_(row_.get(), sample);
      return true;
    }
    // A failed statement fails its transaction: a statement sent ahead in
    // it cannot be answered either.
    if (status != PGRES_TUPLES_OK) {
      Fail(link_.connection->Message(link_.connection->FailureReason(result.get())), false);
    }
    // The end of a statement's rows; its end and sync point follow.
    row_mode_ = false;
    link_.FinishStatement();
    --left_;
  }
}

void PipelineRows::ReadCheck() {
  PgResult result = link_.connection->NextResult();
  if (!result || PQresultStatus(result.get()) != PGRES_TUPLES_OK) {
    Fail(link_.connection->Message(link_.connection->FailureReason(result.get())), false);
  }
  link_.FinishStatement();
  --left_;
  try {
    check_last_(std::move(result));
  } catch (...) {
    link_.Abandon(false);
    throw;
  }
}

void PipelineRows::Fail(const std::string& message, bool cancel) {
  link_.Abandon(cancel);
  left_ = 0;
  throw Error(message);
}

void PipelineRows::Abandon() noexcept {
  row_ = PgResult();
  if (left_ > 0) link_.Abandon(false);
  left_ = 0;
}

void PipelineRows::Stop() noexcept {
  row_ = PgResult();
  if (left_ == 0) return;
  // A window that gave rows saw its tables: the check that follows them
  // has nothing to say.
  const std::size_t last = check_last_ ? 2 : 1;
  const bool read_rest = early_end_ == EarlyEnd::kReadLast
                             ? left_ == 1
                             : early_end_ == EarlyEnd::kReadLastAlone && left_ <= last &&
                                   link_.statements_in_flight == static_cast<int>(left_);
  if (read_rest) {
    try {
      for (; left_ > 0; --left_) link_.FinishStatement();
    } catch (...) {
      link_.Abandon(false);
    }
  } else {
    link_.Abandon(true);
  }
  left_ = 0;
}

}  // namespace quorvel::postgres
