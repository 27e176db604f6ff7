#include "tools/archive/pg_link.h"

#include <libpq-fe.h>

#include <charconv>
#include <cstring>

#include "text/secure_wipe.h"

namespace quorvel {
namespace {

// libpq's messages end with a line end and may span lines; a message
// here is one line.
std::string OneLine(const char* text) {
  std::string line = text != nullptr ? text : "";
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
  for (char& c : line) {
    if (c == '\n') c = ' ';
  }
  return line;
}

void IgnoreNotice(void*, const char*) {}

}  // namespace

bool UriHasPassword(const std::string& uri) {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(uri.c_str(), &error);
  if (error != nullptr) PQfreemem(error);
  if (options == nullptr) return false;
  bool has = false;
  for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    if (std::strcmp(o->keyword, "password") == 0 && o->val != nullptr) has = true;
  }
  PQconninfoFree(options);
  return has;
}

PgRows::PgRows(pg_result* result) : result_(result) {}
PgRows::~PgRows() {
  if (result_ != nullptr) PQclear(result_);
}
PgRows::PgRows(PgRows&& other) noexcept : result_(other.result_) { other.result_ = nullptr; }
int PgRows::size() const { return PQntuples(result_); }
bool PgRows::IsNull(int row, int column) const { return PQgetisnull(result_, row, column) != 0; }
std::string_view PgRows::Text(int row, int column) const {
  return {PQgetvalue(result_, row, column),
          static_cast<std::size_t>(PQgetlength(result_, row, column))};
}
std::int64_t PgRows::Int64(int row, int column) const {
  const std::string_view text = Text(row, column);
  std::int64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

PgLink::PgLink(const std::string& uri, std::string context) : context_(std::move(context)) {
  const char* keywords[] = {"dbname", "client_encoding", "fallback_application_name", nullptr};
  const char* values[] = {uri.c_str(), "UTF8", "quorvel-archive", nullptr};
  conn_ = PQconnectdbParams(keywords, values, 1);
  if (conn_ == nullptr) throw PgError(context_ + ": out of memory", "");
  if (PQstatus(conn_) != CONNECTION_OK) {
    const std::string reason = OneLine(PQerrorMessage(conn_));
    PQfinish(conn_);
    conn_ = nullptr;
    throw PgError(context_ + ": cannot connect: " + reason, "");
  }
  PQsetNoticeProcessor(conn_, IgnoreNotice, nullptr);
}

PgLink::~PgLink() {
  if (conn_ != nullptr) PQfinish(conn_);
}

void PgLink::Fail(pg_result* result) {
  const char* state = result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  const std::string sqlstate = state != nullptr ? state : "";
  const char* primary =
      result != nullptr ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  const char* detail =
      result != nullptr ? PQresultErrorField(result, PG_DIAG_MESSAGE_DETAIL) : nullptr;
  std::string reason = OneLine(primary != nullptr ? primary : PQerrorMessage(conn_));
  if (detail != nullptr) reason += " (" + OneLine(detail) + ")";
  if (result != nullptr) PQclear(result);
  throw PgError(context_ + ": " + reason, sqlstate);
}

void PgLink::Execute(const std::string& sql) {
  pg_result* result = PQexec(conn_, sql.c_str());
  const ExecStatusType status = PQresultStatus(result);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) Fail(result);
  PQclear(result);
}

PgRows PgLink::Query(const std::string& sql,
                     const std::vector<std::optional<std::string>>& params) {
  std::vector<const char*> values;
  for (const auto& param : params) values.push_back(param ? param->c_str() : nullptr);
  pg_result* result = PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr,
                                   values.data(), nullptr, nullptr, 0);
  const ExecStatusType status = PQresultStatus(result);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) Fail(result);
  return PgRows(result);
}

void PgLink::StartCopy(const std::string& sql) {
  pg_result* result = PQexec(conn_, sql.c_str());
  if (PQresultStatus(result) != PGRES_COPY_IN) Fail(result);
  PQclear(result);
}

void PgLink::PutCopyData(std::string_view data) {
  if (PQputCopyData(conn_, data.data(), static_cast<int>(data.size())) != 1) Fail(nullptr);
}

void PgLink::EndCopy() {
  if (PQputCopyEnd(conn_, nullptr) != 1) Fail(nullptr);
  pg_result* result = PQgetResult(conn_);
  if (PQresultStatus(result) != PGRES_COMMAND_OK) {
    // The rest of the results must be read before the connection is usable.
    while (pg_result* more = PQgetResult(conn_)) PQclear(more);
    Fail(result);
  }
  PQclear(result);
  while (pg_result* more = PQgetResult(conn_)) PQclear(more);
}

void PgLink::AbortCopy() noexcept {
  if (PQputCopyEnd(conn_, "the writer stopped") == 1) {
    while (pg_result* result = PQgetResult(conn_)) PQclear(result);
  }
}

std::string PgLink::Identifier(std::string_view name) {
  char* quoted = PQescapeIdentifier(conn_, name.data(), name.size());
  if (quoted == nullptr) throw PgError(context_ + ": " + OneLine(PQerrorMessage(conn_)), "");
  std::string text = quoted;
  PQfreemem(quoted);
  return text;
}

std::string PgLink::Literal(std::string_view text) {
  char* quoted = PQescapeLiteral(conn_, text.data(), text.size());
  if (quoted == nullptr) throw PgError(context_ + ": " + OneLine(PQerrorMessage(conn_)), "");
  std::string literal = quoted;
  PQfreemem(quoted);
  return literal;
}

std::string PgLink::PasswordVerifier(std::string_view user, std::string_view password) {
  const std::string user_text(user);
  // libpq wants the password NUL-terminated; the copy is wiped at once.
  std::string password_text;
  password_text.reserve(password.size() + 1);
  password_text.assign(password);
  char* verifier =
      PQencryptPasswordConn(conn_, password_text.c_str(), user_text.c_str(), "scram-sha-256");
  SecureWipe(password_text);
  if (verifier == nullptr) {
    throw PgError(
        context_ + ": cannot make the password's verifier: " + OneLine(PQerrorMessage(conn_)), "");
  }
  std::string text = verifier;
  PQfreemem(verifier);
  return text;
}

}  // namespace quorvel
