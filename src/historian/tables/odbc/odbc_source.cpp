#include "src/historian/tables/odbc/odbc_source.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "src/historian/backend/window_stream.h"
#include "src/historian/tables/odbc/odbc_rows.h"
#include "src/platform/error.h"
#include "src/platform/odbc_api.h"

namespace quorvel::tables {
namespace {

// How many rows a statement is asked for at a time: drivers that hold a
// statement's whole result (odbc-mariadb before 3.1.17, psqlodbc without
// its cursors) then hold at most these.
constexpr std::int64_t kChunkRows = 100'000;

// The rows of a window's statements, one statement after the other, one
// row at a time. A window statement's last three parameters are its time
// bounds, in the time column's own terms, and its row limit (layouts'
// WindowStatement): a statement whose limit is above a chunk's runs as a
// row limited statement again and again, each time from the time of the
// last row read (the rows of that time read before skipped), so that no
// result larger than a chunk is ever asked for.
class OdbcRows {
 public:
  OdbcRows(OdbcSession& session, RowShape shape, std::vector<WindowStatement> statements,
           const OdbcTableSource& source, Direction direction)
      : source_(source),
        session_(session),
        shape_(std::move(shape)),
        statements_(std::move(statements)),
        backward_(direction == Direction::kBackward) {}
  OdbcRows(const OdbcRows&) = delete;
  OdbcRows& operator=(const OdbcRows&) = delete;

  bool Next(StoredSample& sample) {
    for (;;) {
      if (current_ == nullptr && !StartNext()) {
        source_.CheckFiles(session_);
        return false;
      }
      std::int64_t count = 0;
      if (!NextRow(sample, count)) {
        current_->Close();
        current_->Unbind();
        current_ = nullptr;
        if (chunked_ && chunk_rows_ == chunk_limit_ && read_ < limit_) StartChunk(true);
        continue;
      }
      ++chunk_rows_;
      if (skip_ > 0) {
        --skip_;
        continue;
      }
      ++read_;
      tail_count_ = tail_count_ > 0 && count == tail_time_ ? tail_count_ + 1 : 1;
      tail_time_ = count;
      return true;
    }
  }
  void Abandon() noexcept { Close(); }
  void Stop() noexcept { Close(); }

 private:
  // Rows not fetched are dropped with the cursor's close; the statement's
  // columns are bound to these rows no longer.
  void Close() noexcept {
    if (current_ != nullptr) {
      current_->Close();
      current_->Unbind();
    }
    current_ = nullptr;
  }

  // The statement's next row, from the block or fetched alone; false after
  // its last. A row with a text longer than a block holds makes the rest of
  // the statement read one row at a time, from that row on.
  bool NextRow(StoredSample& sample, std::int64_t& count) {
    for (;;) {
      if (!in_blocks_) {
        if (!current_->Fetch()) return false;
        count = ReadOdbcRow(shape_, *current_, bound_, sample, text_, quality_text_);
        return true;
      }
      if (block_row_ == block_rows_) {
        block_rows_ = block_.Fetch(*current_);
        block_row_ = 0;
        if (block_rows_ == 0) return false;
      }
      if (block_.Read(shape_, block_row_, sample, count)) {
        ++block_row_;
        return true;
      }
      in_blocks_ = false;
      current_->Close();
      current_->Unbind();
      current_ = nullptr;
      StartChunk(read_ > 0);
    }
  }

  // Starts the next statement; false when there is none.
  bool StartNext() {
    if (next_ == statements_.size()) return false;
    statement_ = statements_[next_++];
    const std::size_t size = statement_.params.size();
    const SqlParam& limit = statement_.params[size - 1];
    limit_ = limit.kind == SqlParam::Kind::kInt64 ? limit.number
                                                  : std::numeric_limits<std::int64_t>::max();
    chunked_ = size >= 3 && limit_ > kChunkRows;
    in_blocks_ = RowBlock::Fits(shape_);
    read_ = 0;
    tail_count_ = 0;
    skip_ = 0;
    StartChunk(false);
    return true;
  }

  // Runs the statement for the next chunk: after the first, from the time
  // of the last row read, those of its rows read before skipped.
  void StartChunk(bool resume) {
    const std::size_t size = statement_.params.size();
    if (resume) {
      const SqlParam bound =
          shape_.time.form == ColumnForm::kInstant || shape_.time.form == ColumnForm::kLocal
              ? SqlParam::Time(tail_time_)
              : SqlParam::Int64(tail_time_);
      statement_.params[backward_ ? size - 2 : size - 3] = bound;
      skip_ = tail_count_;
    }
    if (chunked_ || resume) {
      chunk_limit_ = std::min(kChunkRows, limit_ - read_) + skip_;
      statement_.params[size - 1] = SqlParam::Int64(chunk_limit_);
    }
    chunk_rows_ = 0;
    current_ = &session_.Start(statement_.statement, statement_.params);
    block_rows_ = 0;
    block_row_ = 0;
    if (in_blocks_) {
      block_.Bind(*current_, shape_);
    } else {
      BindWindowColumns(*current_, shape_, bound_);
    }
  }

  const OdbcTableSource& source_;
  OdbcSession& session_;
  RowShape shape_;
  std::vector<WindowStatement> statements_;
  bool backward_;
  std::size_t next_ = 0;
  // The statement being read, its parameters those of the chunk.
  WindowStatement statement_;
  bool chunked_ = false;
  std::int64_t limit_ = 0;        // its row limit
  std::int64_t read_ = 0;         // its rows handed out
  std::int64_t chunk_limit_ = 0;  // the chunk's row limit
  std::int64_t chunk_rows_ = 0;   // the chunk's rows fetched
  std::int64_t skip_ = 0;         // rows at the chunk's start read before
  std::int64_t tail_time_ = 0;    // the time of the last row handed out, and how many had it
  std::int64_t tail_count_ = 0;
  odbc::OdbcStatement* current_ = nullptr;
  // Rows fetched in blocks, or one at a time into bound_.
  bool in_blocks_ = false;
  RowBlock block_;
  std::size_t block_rows_ = 0;
  std::size_t block_row_ = 0;
  BoundColumns bound_;
  std::string text_;
  std::string quality_text_;
};

}  // namespace

OdbcTableSource::OdbcTableSource(Env& env, SourceDescription source, Connector connect,
                                 int query_timeout_seconds)
    : SessionRouteSource(env, std::move(source)),
      files_(source_.Where(0)),
      connect_(std::move(connect)),
      query_timeout_seconds_(query_timeout_seconds) {
  OpenFirstLink();
  engine_ = links_.first().session->engine();
}

std::shared_ptr<OdbcTableSource::Link> OdbcTableSource::OpenLink() {
  auto link = std::make_shared<Link>();
  link->connection = connect_();
  link->session = std::make_unique<OdbcSession>(*link->connection, query_timeout_seconds_);
  link->session->WatchFiles(&files_);
  return link;
}

TagSamples OdbcTableSource::Read(std::string_view tag_name, const SampleRequest& request,
                                 const SampleRequest* next) {
  static_cast<void>(next);
  return ReadOnIdleLink<OdbcRows>(shared_from_this(), tag_name, request, *this, request.direction);
}

// Every session this source looks tags up on is one of its links'.
void OdbcTableSource::AfterLookupMiss(SqlSession& session) {
  CheckFiles(static_cast<OdbcSession&>(session));
}

void OdbcTableSource::CheckFiles(OdbcSession& session) const {
  if (session.engine_kind() != OdbcEngine::kPostgres) return;
  const SqlParam params[] = {SqlParam::Text(files_.Tables())};
  files_.Check(*session.Run(TableFiles::Sql(), params));
}

// libsqliteodbc writes a real with printf's %.15g, whatever the column is
// bound to: only SQLite's own library gives every digit.
std::vector<std::string> OdbcTableSource::SetupWarnings() {
  if (links_.first().session->engine_kind() != OdbcEngine::kSqlite) return {};
  const std::shared_ptr<Link> link = IdleLink();
  const std::string path = link->connection->InfoText(SQL_DATABASE_NAME);
  std::vector<std::string> warnings;
  for (const std::string& column : layout_->DoubleColumns(*link->session)) {
    warnings.push_back("the SQLite ODBC driver gives 15 significant digits of column " + column +
                       "; read the file with server=sqlite:" + path);
  }
  return warnings;
}

}  // namespace quorvel::tables
