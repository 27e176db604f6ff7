#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

struct pg_conn;
struct pg_result;

namespace quorvel {

// An error the server reported, with its SQLSTATE ("23505").
class PgError : public Error {
 public:
  PgError(const std::string& description, std::string sqlstate)
      : Error(description), sqlstate_(std::move(sqlstate)) {}
  const std::string& sqlstate() const noexcept { return sqlstate_; }

 private:
  std::string sqlstate_;
};

// The rows of a query, as text.
class PgRows {
 public:
  explicit PgRows(pg_result* result);
  ~PgRows();
  PgRows(PgRows&& other) noexcept;
  PgRows(const PgRows&) = delete;
  PgRows& operator=(const PgRows&) = delete;
  PgRows& operator=(PgRows&&) = delete;

  int size() const;
  bool IsNull(int row, int column) const;
  std::string_view Text(int row, int column) const;
  std::int64_t Int64(int row, int column) const;

 private:
  pg_result* result_;
};

// One connection to a PostgreSQL server, as quorvel-archive uses it: every
// failure throws PgError starting with `context` ("archive 'postgresql://
// ...'") and giving the server's reason on one line.
class PgLink {
 public:
  // Connects with a connection URI; libpq finds the password itself (the
  // password file, the service file, its environment).
  PgLink(const std::string& uri, std::string context);
  ~PgLink();
  PgLink(const PgLink&) = delete;
  PgLink& operator=(const PgLink&) = delete;

  // Runs SQL without parameters and without rows to return.
  void Execute(const std::string& sql);
  // Runs a query whose parameters are texts (nullopt: NULL) bound apart from
  // the SQL, never pasted into it.
  PgRows Query(const std::string& sql, const std::vector<std::optional<std::string>>& params = {});

  // COPY ... FROM STDIN: Start, then Put the data in pieces, then End,
  // which throws the server's refusal.
  void StartCopy(const std::string& sql);
  void PutCopyData(std::string_view data);
  void EndCopy();
  // Ends a COPY without its rows (the server refuses the COPY); for
  // clean-up, so it never throws.
  void AbortCopy() noexcept;

  std::string Identifier(std::string_view name);
  std::string Literal(std::string_view text);
  // The SCRAM-SHA-256 verifier of a password, made here: the password
  // itself never goes to the server.
  std::string PasswordVerifier(std::string_view user, std::string_view password);

  const std::string& context() const { return context_; }

 private:
  [[noreturn]] void Fail(pg_result* result);

  pg_conn* conn_ = nullptr;
  std::string context_;
};

// Whether a connection URI holds a password (user:secret@ or password=).
bool UriHasPassword(const std::string& uri);

}  // namespace quorvel
