#include "historian/archive/testing/archive_builder.h"

#include <sodium.h>
#include <sqlite3.h>

#include "historian/archive_format.h"
#include "platform/error.h"

namespace quorvel::test_support {

ArchiveBuilder::ArchiveBuilder(const std::string& path, std::string_view schema) {
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    const std::string message = sqlite3_errmsg(db_);
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw Error("ArchiveBuilder: cannot create " + path + ": " + message);
  }
  try {
    Exec(std::string(schema));
    Exec("BEGIN");
  } catch (...) {
    sqlite3_close_v2(db_);
    throw;
  }
}

sqlite3_stmt* ArchiveBuilder::Prepared(sqlite3_stmt*& statement, const char* sql) {
  if (statement == nullptr && sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK) {
    throw Error(std::string("ArchiveBuilder: ") + sqlite3_errmsg(db_));
  }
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
  sqlite3_stmt* insert =
      Prepared(insert_tag_, "INSERT INTO tag (name, value_type) VALUES (?1, ?2)");
  Bind(insert, 1, name);
  Bind(insert, 2, value_type);
  Run(insert);
  return sqlite3_last_insert_rowid(db_);
}

void ArchiveBuilder::AddSample(std::int64_t tag_id, std::int64_t time_us, const StoredValue& value,
                               const StoredValue& quality) {
  sqlite3_stmt* insert =
      Prepared(insert_sample_,
               "INSERT INTO sample (tag_id, time_us, value, quality) VALUES (?1, ?2, ?3, ?4)");
  Bind(insert, 1, tag_id);
  Bind(insert, 2, time_us);
  Bind(insert, 3, value);
  Bind(insert, 4, quality);
  Run(insert);
}

void ArchiveBuilder::AddLogin(std::string_view name, std::string_view password) {
  if (sodium_init() < 0) throw Error("ArchiveBuilder: libsodium does not initialise");
  char hash[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_MIN,
                        crypto_pwhash_MEMLIMIT_MIN) != 0) {
    throw Error("ArchiveBuilder: crypto_pwhash_str failed");
  }
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db_, "INSERT INTO login (name, password_hash) VALUES (?1, ?2)", -1, &statement,
                     nullptr);
  Bind(statement, 1, name);
  Bind(statement, 2, std::string_view(hash));
  try {
    Run(statement);
  } catch (...) {
    sqlite3_finalize(statement);
    throw;
  }
  sqlite3_finalize(statement);
}

void ArchiveBuilder::Exec(const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    const std::string text = message != nullptr ? message : "unknown error";
    sqlite3_free(message);
    throw Error("ArchiveBuilder: " + text + " in: " + sql);
  }
}

void ArchiveBuilder::Close() {
  if (db_ == nullptr) return;
  sqlite3_finalize(insert_tag_);
  sqlite3_finalize(insert_sample_);
  insert_tag_ = insert_sample_ = nullptr;
  if (sqlite3_get_autocommit(db_) == 0) Exec("COMMIT");
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

void ArchiveBuilder::Bind(sqlite3_stmt* statement, int index, const StoredValue& value) {
  if (const auto* integer = std::get_if<std::int64_t>(&value)) {
    sqlite3_bind_int64(statement, index, *integer);
  } else if (const auto* real = std::get_if<double>(&value)) {
    sqlite3_bind_double(statement, index, *real);
  } else if (const auto* text = std::get_if<std::string_view>(&value)) {
    sqlite3_bind_text64(statement, index, text->data(), text->size(), SQLITE_TRANSIENT,
                        SQLITE_UTF8);
  } else if (const auto* blob = std::get_if<StoredBlob>(&value)) {
    sqlite3_bind_blob64(statement, index, blob->bytes.data(), blob->bytes.size(), SQLITE_TRANSIENT);
  } else {
    sqlite3_bind_null(statement, index);
  }
}

void ArchiveBuilder::Run(sqlite3_stmt* statement) {
  const int result = sqlite3_step(statement);
  const std::string message = result == SQLITE_DONE ? "" : sqlite3_errmsg(db_);
  sqlite3_reset(statement);
  if (result != SQLITE_DONE) throw Error("ArchiveBuilder: " + message);
}

}  // namespace quorvel::test_support
