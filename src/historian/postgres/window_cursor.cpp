#include "historian/postgres/window_cursor.h"

#include <libpq-fe.h>

#include <string>
#include <string_view>
#include <utility>

#include "historian/postgres/binary_form.h"
#include "historian/postgres/server_archive.h"
#include "historian/postgres/server_schema.h"
#include "platform/error.h"

namespace quorvel::postgres {
namespace {

std::string_view Bytes(const PGresult* row, int column) {
  return std::string_view(PQgetvalue(row, 0, column),
                          static_cast<std::size_t>(PQgetlength(row, 0, column)));
}

// A sample holds at most one of its value columns, and one of its quality
// columns.
StoredValue ReadValue(const PGresult* row) {
  if (!PQgetisnull(row, 0, kValueIntegerColumn)) {
    return ReadInt64(PQgetvalue(row, 0, kValueIntegerColumn));
  }
  if (!PQgetisnull(row, 0, kValueRealColumn))
    return ReadFloat8(PQgetvalue(row, 0, kValueRealColumn));
  if (!PQgetisnull(row, 0, kValueTextColumn)) return Bytes(row, kValueTextColumn);
  if (!PQgetisnull(row, 0, kValueBlobColumn)) return StoredBlob{Bytes(row, kValueBlobColumn)};
  return std::monostate{};
}

StoredValue ReadQuality(const PGresult* row) {
  if (!PQgetisnull(row, 0, kQualityCodeColumn)) {
    return ReadInt64(PQgetvalue(row, 0, kQualityCodeColumn));
  }
  if (!PQgetisnull(row, 0, kQualityTextColumn)) return Bytes(row, kQualityTextColumn);
  return std::monostate{};
}

class WindowCursor final : public SampleCursor {
 public:
  WindowCursor(std::shared_ptr<ServerArchive> archive, std::shared_ptr<ServerLink> link,
               bool server_limited)
      : archive_(std::move(archive)), link_(std::move(link)), server_limited_(server_limited) {
    link_->busy = true;
    // In pipeline mode, chosen for each statement before its first result.
    if (PQsetSingleRowMode(link_->connection->get()) == 0) {
      const std::string message = link_->connection->Message("cannot read the rows one at a time");
      streaming_ = false;
      link_->Abandon(true);
      End();
      throw Error(message);
    }
  }

  ~WindowCursor() override { End(); }

  bool Next(StoredSample& sample) override {
    if (link_ == nullptr) return false;
    PgResult result;
    try {
      result = link_->connection->NextResult();
    } catch (...) {
      streaming_ = false;
      link_->Abandon(false);
      End();
      throw;
    }
    const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_TUPLES_OK;
    if (status == PGRES_SINGLE_TUPLE) {
      row_ = std::move(result);
      const PGresult* row = row_.get();
      sample.utc_us = ReadInt64(PQgetvalue(row, 0, kTimeUsColumn));
      sample.value = ReadValue(row);
      sample.quality = ReadQuality(row);
      return true;
    }
    if (status == PGRES_TUPLES_OK) {
      // The end of the rows; the statement's end and sync point follow.
      streaming_ = false;
      try {
        link_->FinishStatement();
      } catch (...) {
        link_->Abandon(false);
        End();
        throw;
      }
      End();
      return false;
    }
    // A failed statement fails its transaction: a statement sent ahead in
    // it cannot be answered either.
    const std::string message =
        link_->connection->Message(link_->connection->FailureReason(result.get()));
    streaming_ = false;
    link_->Abandon(false);
    End();
    throw Error(message);
  }

  // Hands the connection back; rows the server still sends are cancelled
  // and taken, so that the next pass starts clean.
  void End() noexcept override {
    row_ = PgResult();
    if (link_ == nullptr) return;
    if (streaming_) {
      // Cancelling costs a connection to the server, and the statement sent
      // ahead; a stream the server limits itself ends soon anyway.
      if (server_limited_) {
        try {
          link_->FinishStatement();
        } catch (...) {
          link_->Abandon(false);
        }
      } else {
        link_->Abandon(true);
      }
    }
    streaming_ = false;
    link_->busy = false;
    link_.reset();
  }

 private:
  std::shared_ptr<ServerArchive> archive_;
  std::shared_ptr<ServerLink> link_;
  bool server_limited_;
  bool streaming_ = true;
  PgResult row_;
};

}  // namespace

std::unique_ptr<SampleCursor> MakeWindowCursor(std::shared_ptr<ServerArchive> archive,
                                               std::shared_ptr<ServerLink> link,
                                               bool server_limited) {
  return std::make_unique<WindowCursor>(std::move(archive), std::move(link), server_limited);
}

}  // namespace quorvel::postgres
