/*
 * Writes archive files for tests with plain SQL. The constructor creates the file, runs the schema
 * and begins a transaction; the Add methods insert rows into it, and Close commits. Nothing may be
 * added after Close, because the database object is gone by then.
 */
#include "src/historian/file_archive/testing/archive_builder.h"

#include <sodium.h>

#include "src/historian/backend/archive_format.h"
#include "src/platform/error.h"

namespace quorvel::test_support {
namespace {

SqliteDescriber Describer(const std::string& path) {
  // The path is captured by value, so the function stays valid after the argument is gone.
  return [path](const SqliteFailure& failure) {
    switch (failure.stage) {
      case SqliteFailure::Stage::kAllocate:
      case SqliteFailure::Stage::kOpen:
        return Error("ArchiveBuilder: cannot create " + path + ": " + failure.Reason());
      case SqliteFailure::Stage::kExecute:
        return Error("ArchiveBuilder: " +
                     (failure.message.empty() ? std::string("unknown error") : failure.message) +
                     " in: " + std::string(failure.sql));
      default:
        return Error("ArchiveBuilder: " + failure.Reason());
    }
  };
}

}  // namespace

ArchiveBuilder::ArchiveBuilder(const std::string& path, std::string_view schema) {
  // No waiting for locks: a test's file has no other writer.
  db_.emplace(path, Database::Options{.mode = Database::Mode::kCreate, .busy_timeout_ms = 0},
              Describer(path));
  Exec(std::string(schema));
  Exec("BEGIN");
}

// The SQL counts only at the first use. Later calls get the kept statement whatever text they
// pass, so each member must stay with one text.
Statement& ArchiveBuilder::Prepared(Statement& statement, std::string_view sql) {
  if (!statement.valid()) statement = db_->Prepare(sql);
  return statement;
}

ArchiveBuilder::~ArchiveBuilder() {
  try {
    Close();
  } catch (...) {
    // Tests that care call Close.
  }
}

std::int64_t ArchiveBuilder::AddTag(std::string_view name, std::string_view value_type) {
  Statement& insert = Prepared(insert_tag_, "INSERT INTO tag (name, value_type) VALUES (?1, ?2)");
  insert.BindText(1, name);
  insert.BindText(2, value_type);
  insert.Step();
  // Must be read before the connection inserts another row, which would replace it.
  return db_->LastInsertRowId();
}

void ArchiveBuilder::AddSample(std::int64_t tag_id, std::int64_t time_us, const StoredValue& value,
                               const StoredValue& quality) {
  Statement& insert =
      Prepared(insert_sample_,
               "INSERT INTO sample (tag_id, time_us, value, quality) VALUES (?1, ?2, ?3, ?4)");
  insert.BindInt64(1, tag_id);
  insert.BindInt64(2, time_us);
  insert.BindValue(3, value);
  insert.BindValue(4, quality);
  insert.Step();
}

void ArchiveBuilder::AddLogin(std::string_view name, std::string_view password) {
  if (sodium_init() < 0) throw Error("ArchiveBuilder: libsodium does not initialise");
  char hash[crypto_pwhash_STRBYTES];
  // The hash text records its own cost settings, so one made at these minimum limits verifies like
  // one made by HashPassword.
  if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_MIN,
                        crypto_pwhash_MEMLIMIT_MIN) != 0) {
    throw Error("ArchiveBuilder: crypto_pwhash_str failed");
  }
  Statement insert = db_->Prepare("INSERT INTO login (name, password_hash) VALUES (?1, ?2)");
  insert.BindText(1, name);
  insert.BindText(2, std::string_view(hash));
  insert.Step();
}

void ArchiveBuilder::Exec(const std::string& sql) { db_->Execute(sql); }

void ArchiveBuilder::Close() {
  if (!db_) return;
  // The kept statements go first, since SQLite does not fully close a connection that still has
  // prepared statements.
  insert_tag_ = Statement();
  insert_sample_ = Statement();
  // SQL run through Exec may have ended the transaction already, and a COMMIT without one fails.
  if (db_->InTransaction()) Exec("COMMIT");
  db_->Close();
  db_.reset();
}

}  // namespace quorvel::test_support
