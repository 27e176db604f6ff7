#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/historian/backend/archive_format.h"
#include "src/historian/backend/last_tag.h"
#include "src/historian/file_archive/archive_provider.h"
#include "src/historian/provider.h"
#include "src/historian/raw_data_query.h"
#include "src/historian/shown_clock.h"
#include "src/historian/sqlite/sqlite_db.h"
#include "src/platform/env.h"
#include "src/platform/error.h"

namespace quorvel {

class SampleStatement;

// A tag as the archive holds it.
struct ArchiveTag {
  bool found = false;
  std::int64_t id = 0;
  ValueType type = ValueType::kDouble;
  std::string name;  // as stored
};

// An open, checked archive file: the read-only SQLite connection, its
// prepared statements and the daylight-saving cache of its queries. The
// session and every recordset share it, so it stays open as long as any of
// them lives. Single-threaded.
class ArchiveDatabase : public std::enable_shared_from_this<ArchiveDatabase> {
 public:
  // Opens the file named by target.data_source, checks its format and the
  // login. Throws Error naming the file (see MakeArchiveOpener).
  static std::shared_ptr<ArchiveDatabase> Open(Env& env, const ConnectionTarget& target,
                                               const ArchiveOptions& options, bool sodium_ready);
  ~ArchiveDatabase();
  ArchiveDatabase(const ArchiveDatabase&) = delete;
  ArchiveDatabase& operator=(const ArchiveDatabase&) = delete;

  const std::string& path() const { return path_; }
  DstCache& dst_cache() { return dst_cache_; }

  // The tag of that name, compared without regard to case (found is false
  // when the archive has no such tag). The exporter asks for one tag's
  // windows one after the other: the answer for the last name is kept
  // (which saves about 1 us of a query's 3, BM_ArchiveQuery), and
  // all queries of one tag share one read transaction, so they see the same
  // state of the file and pay for its locks once. A new name ends the
  // transaction and starts the next. The reference stays valid until the
  // next call. Throws Error, also for a tag whose value type is unknown.
  const ArchiveTag& FindTag(std::string_view tag_name);

  // A pass over the samples of a tag (by id) from the range's near end on:
  // in time order from range.first_us (kForward) or newest first from
  // range.last_us (kBackward). It runs on past the far end, where the caller
  // stops it. The statement comes from a cache and goes back when the pass
  // ends. Throws Error.
  SampleStatement Samples(std::int64_t tag_id, UtcRange range, Direction direction);

 private:
  friend class SampleStatement;

  ArchiveDatabase(Env& env, std::string path, const ArchiveOptions& options);
  void OpenFile();
  void CheckFormatVersion();
  void PrepareStatements();
  void CheckLogin(const ConnectionTarget& target, bool sodium_ready);
  bool LoginMatches(std::string_view user, std::string_view password);
  // A statement that reads the archive's tables: a failure to prepare it
  // means the file lacks the archive's tables or columns.
  Statement PrepareReading(const char* sql);
  // Turns a failed SQLite call into a description the user can act on.
  Error Failure(const SqliteFailure& failure) const;
  void Return(int shape, Statement statement);
  // The tag of that name as the file holds it, in a new tag transaction.
  ArchiveTag LookUpTag(std::string_view tag_name);
  void StartTagTransaction();
  void EndTagTransaction() noexcept;

  std::unique_ptr<Database> db_;  // declared first: closed last
  std::string path_;
  ArchiveOptions options_;
  DstCache dst_cache_;
  // Free sample statements by shape (forward, backward); a second pass of
  // the same shape while one is running gets a statement of its own. A
  // query costs about 2 us with them against 11 us when each pass prepares
  // its own (BM_ArchiveQuery).
  std::vector<Statement> free_samples_[2];
  Statement tag_lookup_;
  Statement begin_;
  Statement commit_;
  bool in_transaction_ = false;
  backend::LastTag<ArchiveTag> last_tag_;
};

// A running pass over samples. Moving it moves the pass; destroying it ends
// the pass and hands the statement back.
class SampleStatement {
 public:
  SampleStatement() = default;
  SampleStatement(SampleStatement&& other) noexcept;
  SampleStatement& operator=(SampleStatement&& other) noexcept;
  ~SampleStatement() { End(); }

  // Moves to the next sample: true on one, false at the end, when the
  // statement is handed back. Throws Error, after which the pass is ended.
  bool Step();
  // REQUIRES: the last Step returned true. Columns: 0 time_us, 1 value,
  // 2 quality; valid until the next Step or End.
  const Statement& statement() const { return statement_; }
  // REQUIRES: the last Step returned true.
  const ArchiveDatabase& database() const { return *database_; }
  // Ends the pass early. Idempotent.
  void End() noexcept;

 private:
  friend class ArchiveDatabase;
  std::shared_ptr<ArchiveDatabase> database_;
  Statement statement_;
  int shape_ = 0;
};

}  // namespace quorvel
