#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace quorvel {

// A prepared SQLite statement of a Database. Every failure throws Error
// whose description starts with the database's context ("archive 'a.qva'")
// and gives SQLite's reason. Texts and blobs bound are not copied: they
// must stay valid until the next Step or Reset.
class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql, const std::string* context);
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Parameters count from 1.
  void BindNull(int index);
  void BindInt64(int index, std::int64_t value);
  void BindDouble(int index, double value);
  void BindText(int index, std::string_view value);
  void BindBlob(int index, std::string_view bytes);

  // Runs the statement to its next row: true when there is one, false when
  // it is done.
  bool Step();
  // Runs a statement that writes one row: false when a primary-key or
  // unique constraint refused it (the statement is reset then).
  bool StepUnlessDuplicate();
  // Makes the statement ready to run again; bindings are kept.
  void Reset();

  // Columns count from 0; valid after Step returned true.
  bool IsNull(int column) const;
  bool IsInteger(int column) const;
  bool IsReal(int column) const;
  std::int64_t ColumnInt64(int column) const;
  double ColumnDouble(int column) const;
  // Valid until the next Step, Reset or destruction.
  std::string_view ColumnText(int column) const;

 private:
  [[noreturn]] void Fail(int code);

  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
  const std::string* context_;
};

// An open SQLite database file. Not copyable; closes on destruction.
class Database {
 public:
  enum class Mode { kReadOnly, kReadWrite };

  // Opens an existing database file. `context` starts every error
  // description ("archive 'plant.qva'").
  Database(const std::string& path, Mode mode, std::string context);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  void Execute(std::string_view sql);
  Statement Prepare(std::string_view sql);
  // Runs a query of one integer ("PRAGMA user_version").
  std::int64_t QueryInt64(std::string_view sql);
  // Closes the file; a failing close is an error. Idempotent.
  void Close();

  const std::string& context() const { return context_; }

 private:
  [[noreturn]] void Fail(const std::string& what, int code);

  sqlite3* db_ = nullptr;
  std::string context_;
};

}  // namespace quorvel
