#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "src/platform/error.h"

namespace quorvel::odbc {

// A small RAII layer over the ODBC API (unixODBC's driver manager on
// Linux, odbc32.dll on Windows): one environment per connection, every
// SQLRETURN checked, text in UTF-8 on this side and through the calls that
// carry it intact on the host (platform/odbc_api.h: the wide, UTF-16 ones
// on Windows, whatever the system's code page), and every
// failure an OdbcError whose description is one line, "ODBC data source
// LABEL: REASON", the reason the driver's diagnostics (SQLGetDiagRec, each
// record "SQLSTATE message", joined by "; ") with the connection string's
// passwords written as "****".

class OdbcError : public Error {
 public:
  OdbcError(const std::string& description, std::string sqlstate, std::string reason)
      : Error(description), sqlstate_(std::move(sqlstate)), reason_(std::move(reason)) {}
  // The first diagnostic record's SQLSTATE ("" when the driver gave none).
  const std::string& sqlstate() const noexcept { return sqlstate_; }
  // The diagnostics alone, without the data source.
  const std::string& reason() const noexcept { return reason_; }

 private:
  std::string sqlstate_;
  std::string reason_;
};

// Why a connection attempt failed, as far as the message tells it: no
// such driver or DSN (the driver manager cannot find or load it), a login
// the server refused (SQLSTATE class 28, or psqlodbc's 08001 with
// libpq's words for a failed authentication), or anything else.
enum class ConnectFailure { kMissingDriverOrDsn, kLoginRefused, kOther };
ConnectFailure FailureOf(const OdbcError& error);

// A handle's diagnostic records as one line; its first SQLSTATE in
// `sqlstate`. Line breaks and runs of blanks become one blank.
std::string DiagnosticsOf(short handle_type, void* handle, std::string* sqlstate);

// A parameter bound to a statement.
struct BoundParam {
  enum class Kind { kNull, kText, kInt64, kTimestamp };
  Kind kind = Kind::kNull;
  std::string text;         // kText
  std::int64_t number = 0;  // kInt64; kTimestamp: a wall clock in microseconds since 1970
};

class OdbcConnection;

// A bound column's buffer: its C type, and for a time stamp the bytes of
// ODBC's SQL_TIMESTAMP_STRUCT; kText a text as the host's calls carry it
// (TextOfBuffer reads it).
enum class ColumnBuffer { kInt64, kDouble, kFloat, kTimestamp, kText };
struct TimestampBuffer {
  alignas(8) unsigned char bytes[16];
};
// A time stamp's wall clock in microseconds since 1970.
std::int64_t WallMicrosOf(const TimestampBuffer& stamp);
// The UTF-8 of a kText buffer's `length` bytes (its indicator).
std::string TextOfBuffer(const unsigned char* buffer, std::size_t length);
// The bytes a kText buffer needs for a text of `characters` (UTF-16 units
// or bytes, as the host's calls count them), and the length of the longest
// text a buffer of `width` bytes holds whole.
std::size_t TextBufferBytes(std::size_t characters);
std::size_t TextBufferRoom(std::size_t width);

// SQLGetInfo's SQL_DBMS_NAME: the engine's name.
inline constexpr unsigned short kDbmsName = 17;

// One statement handle. Not thread-safe.
class OdbcStatement {
 public:
  explicit OdbcStatement(OdbcConnection& connection);
  ~OdbcStatement();
  OdbcStatement(const OdbcStatement&) = delete;
  OdbcStatement& operator=(const OdbcStatement&) = delete;

  void Prepare(const std::string& sql);
  // Binds `params` (kept here until the next Bind) and executes the
  // prepared statement; an open cursor is closed first.
  void Execute(std::span<const BoundParam> params);
  // Closes the cursor, dropping rows not fetched.
  void Close() noexcept;
  // Sets the query timeout, in seconds (0: none); the driver may refuse
  // it, which is no error.
  void SetQueryTimeout(int seconds) noexcept;

  // The catalog functions (SQLTables, SQLColumns, SQLPrimaryKeys,
  // SQLStatistics with every index), their rows then fetched as a
  // statement's; a null argument is not given. Tables and Columns take
  // search patterns for the schema and table, the others names.
  void Tables(const std::string* catalog, const std::string* schema, const std::string& table);
  void Columns(const std::string* catalog, const std::string* schema, const std::string& table);
  void PrimaryKeys(const std::string* catalog, const std::string* schema, const std::string& table);
  void Statistics(const std::string* catalog, const std::string* schema, const std::string& table);

  // Binds `column` of the rows fetched to `buffer` (an std::int64_t, a
  // double, a float or a TimestampBuffer, as `type` says) and its NULL
  // indicator (SQL_NULL_DATA, -1, for NULL); they must live until Unbind
  // or the statement's end. Columns after the bound ones are read with
  // the Get functions.
  void BindColumn(int column, ColumnBuffer type, void* buffer, std::intptr_t* indicator);
  // Binds `column` to an array of `rows` elements of `width` bytes each
  // (kText: TextBufferBytes; the other types their own size) and its
  // indicators (a length in bytes, or SQL_NULL_DATA);
  // FetchRows fills them.
  void BindColumnArray(int column, ColumnBuffer type, void* buffer, std::intptr_t width,
                       std::intptr_t* indicators);
  // Fetches up to `rows` rows at a time into the bound arrays from now on
  // (Unbind goes back to one), each row's status in `statuses`.
  void SetRowArray(std::size_t rows, unsigned short* statuses);
  // The next rows into the bound arrays: how many came, 0 after the last.
  // Throws OdbcError for a row the driver could not fetch.
  std::size_t FetchRows();
  void Unbind() noexcept;

  // The next row; false after the last.
  bool Fetch();
  // The columns of the current row, from 1. Each returns false for NULL.
  // A text in UTF-8 (a number as its characters).
  bool GetText(int column, std::string& text);
  // A column's bytes as stored (a blob).
  bool GetBytes(int column, std::string& bytes);
  bool GetInt64(int column, std::int64_t& value);
  bool GetDouble(int column, double& value);
  bool GetFloat(int column, float& value);
  // A time stamp's wall clock in microseconds since 1970.
  bool GetTimestamp(int column, std::int64_t& wall_us);
  int ColumnCount();

  void* handle() const { return statement_; }

 private:
  using AnswerClock = std::chrono::steady_clock;
  void Check(short result, std::string_view what);
  // Check for a call that waited for the server's answer since `asked`.
  void CheckAnswer(short result, AnswerClock::time_point asked);
  // SQLGetData in pieces of `type` (a text's or the bytes' C type) until
  // the column's end; false for NULL.
  bool GetPieces(int column, short type, std::string& text);

  OdbcConnection& connection_;
  void* statement_ = nullptr;
  bool open_ = false;
  std::vector<BoundParam> params_;
  std::vector<std::u16string> wide_params_;  // kWideCalls: the texts bound
  std::uintptr_t rows_fetched_ = 0;
  unsigned short* statuses_ = nullptr;
  std::size_t row_array_ = 1;
  std::vector<std::intptr_t> lengths_;
  std::vector<std::unique_ptr<unsigned char[]>> buffers_;
};

// An open connection.
class OdbcConnection {
 public:
  // Connects with `text` (the connection string, the login added); `label`
  // names the data source in messages, `masked` is the text to show for
  // it. `login_timeout_seconds` bounds the connecting (0: the driver's).
  // Throws OdbcError.
  OdbcConnection(const std::string& text, std::string label, int login_timeout_seconds);
  ~OdbcConnection();
  OdbcConnection(const OdbcConnection&) = delete;
  OdbcConnection& operator=(const OdbcConnection&) = delete;

  // SQLGetInfo's text of `info` (an SQL_* info type).
  std::string InfoText(unsigned short info);
  // Asks for a read-only session (SQL_ATTR_ACCESS_MODE); false when the
  // driver refuses.
  bool SetReadOnly() noexcept;
  // Bounds the wait for any answer of the server (SQL_ATTR_CONNECTION_TIMEOUT);
  // false when the driver refuses.
  bool SetConnectionTimeout(int seconds) noexcept;
  // The answer wait the driver was told to keep (its connection timeout,
  // READ_TIMEOUT on MariaDB): a call that fails for a lost answer after
  // that long fails with "no answer for N seconds". 0: none.
  void SetAnswerWait(int seconds) { answer_wait_seconds_ = seconds; }
  int answer_wait_seconds() const { return answer_wait_seconds_; }

  const std::string& label() const { return label_; }
  // "ODBC data source LABEL: " + reason, masked.
  std::string Message(std::string_view reason) const;
  // Throws OdbcError for a failed `result` of a call on `handle`.
  void Check(short result, short handle_type, void* handle, std::string_view what) const;
  void* handle() const { return connection_; }
  // The password of the connection string, for masking messages.
  void AddSecret(std::string secret) { secrets_.push_back(std::move(secret)); }
  std::string Masked(std::string text) const;

 private:
  void Open(const std::string& text, int login_timeout_seconds);
  // Frees the handles (a connection that failed to open, or is done).
  void Release() noexcept;

  void* environment_ = nullptr;
  void* connection_ = nullptr;
  bool connected_ = false;
  std::string label_;
  std::vector<std::string> secrets_;
  int answer_wait_seconds_ = 0;
};

}  // namespace quorvel::odbc
