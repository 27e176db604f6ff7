/*
 * Wraps ODBC handles and calls, wide or narrow as kWideCalls chooses, in a connection and
 * statements that throw OdbcError when a call fails. A statement borrows its connection, whose
 * Check turns a failed return code into an error carrying the driver's diagnostics with the
 * secrets masked. A query runs through Prepare and Execute, then either Fetch with the Get methods
 * or bound columns with SetRowArray and FetchRows; the catalog methods open a result that is read
 * in the same way. Opening and ending connections take turns on one mutex for the process.
 */
#include "src/historian/odbc/odbc_connection.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <utility>

#include "src/historian/odbc/odbc_connection_text.h"
#include "src/platform/odbc_api.h"
#include "src/text/one_line.h"
#include "src/text/utf8.h"
#include "src/time/timestamp.h"

namespace quorvel::odbc {
namespace {

// InfoText passes its argument to SQLGetInfo unchanged, so the constant has to be ODBC's own
// number; a mismatch stops the build.
static_assert(kDbmsName == SQL_DBMS_NAME);

constexpr std::string_view kMask = "****";
// Bounds the line DiagnosticsOf builds when a driver has queued many records.
constexpr SQLSMALLINT kMaxRecords = 8;
// Text columns are read in pieces of this many bytes (an even number: a
// piece of UTF-16 holds whole units).
constexpr SQLLEN kTextPiece = 4096;
// The times an ODBC time stamp holds, 0001-01-01 to 9999-12-31 23:59:59.999999:
// a parameter beyond them is bound as the nearest (a driver sends a year it
// cannot write as the zero date, which compares before every time).
constexpr std::int64_t kFirstOdbcTimeUs = -62'135'596'800'000'000;
constexpr std::int64_t kLastOdbcTimeUs = 253'402'300'799'999'999;

// How much sooner than the answer wait a driver's bounded wait may end
// (its clock, rounding).
constexpr auto kAnswerWaitSlack = std::chrono::milliseconds(500);

// Text on its way to the driver manager, as the host's calls take it
// (kWideCalls): UTF-16 for the wide ones, the UTF-8 bytes themselves for
// the narrow ones.
class ApiText {
 public:
  // Fills just the string that the chosen calls use; the other stays empty.
  explicit ApiText(std::string_view text) {
    if constexpr (kWideCalls) {
      wide_ = Utf16Of(text);
    } else {
      narrow_ = std::string(text);
    }
  }
  // The pointer leads into this object's own string, so the object must stay alive and in place
  // until the call that takes it has returned.
  SQLWCHAR* wide() { return reinterpret_cast<SQLWCHAR*>(wide_.data()); }
  SQLCHAR* narrow() { return reinterpret_cast<SQLCHAR*>(narrow_.data()); }
  // In the call's characters: UTF-16 units, or bytes.
  std::size_t length() const { return kWideCalls ? wide_.size() : narrow_.size(); }

 private:
  std::u16string wide_;
  std::string narrow_;
};

// A catalog function's argument: its text, or none.
struct CatalogArgument {
  std::optional<ApiText> text;
  // A null pointer and an empty string stay distinct: null becomes a null argument, which in ODBC
  // does not narrow the search, while an empty string becomes a real pointer with length 0.
  explicit CatalogArgument(const std::string* value) {
    if (value != nullptr) text.emplace(*value);
  }
  SQLWCHAR* wide() { return text ? text->wide() : nullptr; }
  SQLCHAR* narrow() { return text ? text->narrow() : nullptr; }
  SQLSMALLINT size() const {
    if (!text) return 0;
    return static_cast<SQLSMALLINT>(text->length());
  }
};

// The C type a text is read in: UTF-16, or its bytes as stored (no
// conversion to the client's character set).
constexpr SQLSMALLINT kTextType = kWideCalls ? SQL_C_WCHAR : SQL_C_BINARY;

// The text of a buffer the host's calls filled, `units` characters long
// at most (stopping at a NUL), in UTF-8.
std::string TextOfCall(const std::u16string& wide, const std::string& narrow, std::size_t units) {
  if constexpr (kWideCalls) {
    // Without a NUL, find gives npos, the largest size, so min falls back to `units`.
    return Utf8OfUtf16(wide.substr(0, std::min(units, wide.find(u'\0'))));
  } else {
    return narrow.substr(0, std::min(units, narrow.find('\0')));
  }
}

// ODBC takes an integer attribute's value in its pointer argument.
SQLPOINTER IntegerAttribute(std::intptr_t value) {
  return reinterpret_cast<SQLPOINTER>(value);  // NOLINT(performance-no-int-to-ptr)
}

// SQL_NO_DATA counts as failure here, so callers for which it is a normal end (Execute, Fetch,
// FetchRows, GetPieces) test for it before they check.
bool Succeeded(SQLRETURN result) {
  return result == SQL_SUCCESS || result == SQL_SUCCESS_WITH_INFO;
}

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  // An empty pattern is found at every position, so the loop would insert without end.
  if (from.empty()) return;
  // The search resumes behind the inserted text. With "*" replaced by "****", resuming at the
  // match itself would find the new stars again and never finish.
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// unixODBC's driver manager keeps what it reads of odbc.ini and
// odbcinst.ini, and its list of environments, in buffers of its own that
// every connection of the process shares, unlocked: connections made or
// ended at once (parallel connections open together) race on them. They
// take turns here; statements need no turns.
std::mutex& DriverManagerMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

// Sorts an error by its SQLSTATE first and by the driver's words only where the state is too
// broad. A state that fits no case gives kOther.
ConnectFailure FailureOf(const OdbcError& error) {
  const std::string& state = error.sqlstate();
  // unixODBC reports a driver library it cannot open as a warning state.
  if (state == "IM002" || state == "IM003" ||
      (state == "01000" && error.reason().find("Can't open lib") != std::string::npos)) {
    return ConnectFailure::kMissingDriverOrDsn;
  }
  // Compares the class, the first two characters, so 28000 and any other state of the
  // authorization class match.
  if (state.starts_with("28")) return ConnectFailure::kLoginRefused;
  // psqlodbc reports every failed connection as 08001 and passes libpq's
  // words on: a refused login is told by them.
  if (state == "08001") {
    const std::string& reason = error.reason();
    for (const std::string_view refusal :
         {"password authentication failed", "authentication failed for user",
          "no password supplied", "no pg_hba.conf entry"}) {
      if (reason.find(refusal) != std::string::npos) return ConnectFailure::kLoginRefused;
    }
  }
  return ConnectFailure::kOther;
}

// Joins up to kMaxRecords diagnostic records into one line, as in "28000 text; 01000 text".
// `sqlstate` may be null; it is written only when a first record exists, so a caller's string
// otherwise keeps what it held. It must be asked before another call on the same handle, which
// would discard the records.
std::string DiagnosticsOf(short handle_type, void* handle, std::string* sqlstate) {
  std::string line;
  for (SQLSMALLINT record = 1; record <= kMaxRecords; ++record) {
    // Only the pair of buffers for the chosen calls gets a size; the other pair stays empty, as
    // its branch below is not run.
    std::u16string wide_state(kWideCalls ? SQL_SQLSTATE_SIZE + 1 : 0, u'\0');
    std::u16string wide_message(kWideCalls ? SQL_MAX_MESSAGE_LENGTH : 0, u'\0');
    std::string state(kWideCalls ? 0 : SQL_SQLSTATE_SIZE + 1, '\0');
    std::string message(kWideCalls ? 0 : SQL_MAX_MESSAGE_LENGTH, '\0');
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    const SQLRETURN result =
        kWideCalls
            ? SQLGetDiagRecW(handle_type, handle, record,
                             reinterpret_cast<SQLWCHAR*>(wide_state.data()), &native,
                             reinterpret_cast<SQLWCHAR*>(wide_message.data()),
                             SQL_MAX_MESSAGE_LENGTH, &length)
            : SQLGetDiagRec(handle_type, handle, record, reinterpret_cast<SQLCHAR*>(state.data()),
                            &native, reinterpret_cast<SQLCHAR*>(message.data()),
                            SQL_MAX_MESSAGE_LENGTH, &length);
    // SQL_NO_DATA, the answer past the last record, ends the loop here, as does a failure to read
    // a record.
    if (!Succeeded(result)) break;
    const std::string state_text = TextOfCall(wide_state, state, SQL_SQLSTATE_SIZE);
    // The length is the whole message's; a longer one is cut to the buffer.
    const std::size_t kept = std::min<std::size_t>(
        static_cast<std::size_t>(std::max<SQLSMALLINT>(length, 0)), SQL_MAX_MESSAGE_LENGTH - 1);
    // ODBC puts the record that matters most first, so its state is the one that classifies the
    // error.
    if (record == 1 && sqlstate != nullptr) *sqlstate = state_text;
    if (!line.empty()) line += "; ";
    line += OneLine(state_text + " " + TextOfCall(wide_message, message, kept));
  }
  if (line.empty()) line = "the driver gave no reason";
  return line;
}

// The secrets are stored before Open so that its error messages are already masked. A constructor
// that throws gets no destructor call, so the catch block frees whatever handles Open had made.
// The mutex is held throughout, which is why Release must not lock it itself.
OdbcConnection::OdbcConnection(const std::string& text, std::string label,
                               int login_timeout_seconds)
    : label_(std::move(label)) {
  const std::lock_guard<std::mutex> one_at_a_time(DriverManagerMutex());
  if (const std::optional<std::string> password = OdbcAttributeValue(text, "PWD")) {
    AddSecret(*password);
  }
  if (const std::optional<std::string> password = OdbcAttributeValue(text, "PASSWORD")) {
    AddSecret(*password);
  }
  try {
    Open(text, login_timeout_seconds);
  } catch (...) {
    Release();
    throw;
  }
}

// Stores each handle in its member as soon as it exists, so that Release can free a half-made
// connection when a later step throws.
void OdbcConnection::Open(const std::string& text, int login_timeout_seconds) {
  SQLHENV environment = SQL_NULL_HENV;
  if (!Succeeded(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &environment))) {
    // There is no handle yet to read diagnostics from, so the state and the reason stay empty.
    throw OdbcError(Message("cannot start the ODBC driver manager"), "", "");
  }
  environment_ = environment;
  // ODBC wants the version declared before a connection handle is allocated from the environment;
  // that allocation fails otherwise.
  Check(SQLSetEnvAttr(environment, SQL_ATTR_ODBC_VERSION, IntegerAttribute(SQL_OV_ODBC3), 0),
        SQL_HANDLE_ENV, environment_, "cannot ask for ODBC 3");
  SQLHDBC connection = SQL_NULL_HDBC;
  Check(SQLAllocHandle(SQL_HANDLE_DBC, environment, &connection), SQL_HANDLE_ENV, environment_,
        "cannot make a connection handle");
  connection_ = connection;
  if (login_timeout_seconds > 0) {
    // A driver without it connects unbounded: no error.
    SQLSetConnectAttr(connection, SQL_ATTR_LOGIN_TIMEOUT, IntegerAttribute(login_timeout_seconds),
                      0);
  }
  ApiText connect_text(text);
  const auto length = static_cast<SQLSMALLINT>(connect_text.length());
  // SQL_DRIVER_NOPROMPT keeps the driver from opening a dialog: a connection string that lacks
  // something fails instead of waiting for a user.
  const SQLRETURN result = kWideCalls
                               ? SQLDriverConnectW(connection, nullptr, connect_text.wide(), length,
                                                   nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT)
                               : SQLDriverConnect(connection, nullptr, connect_text.narrow(),
                                                  length, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
  Check(result, SQL_HANDLE_DBC, connection_, "");
  // Set only after success, because Release must not disconnect a connection that was never made.
  connected_ = true;
}

// Undoes Open in reverse order, since ODBC does not free an environment that still has
// connections, nor a connection that is still connected. Clearing the members makes a second call
// do nothing. The caller holds DriverManagerMutex.
void OdbcConnection::Release() noexcept {
  if (connected_) SQLDisconnect(connection_);
  if (connection_ != nullptr) SQLFreeHandle(SQL_HANDLE_DBC, connection_);
  if (environment_ != nullptr) SQLFreeHandle(SQL_HANDLE_ENV, environment_);
  connected_ = false;
  connection_ = nullptr;
  environment_ = nullptr;
}

OdbcConnection::~OdbcConnection() {
  const std::lock_guard<std::mutex> one_at_a_time(DriverManagerMutex());
  Release();
}

// Asks for one text property of the driver or database. SQLGetInfo measures in bytes even in its
// wide form, so the size passed in is 512 for 256 UTF-16 units, and an answer of 10 bytes is
// divided down to 5 units. A longer answer is cut to the buffer.
std::string OdbcConnection::InfoText(unsigned short info) {
  constexpr std::size_t kUnits = 256;
  std::u16string wide(kWideCalls ? kUnits : 0, u'\0');
  std::string narrow(kWideCalls ? 0 : kUnits, '\0');
  SQLPOINTER buffer = kWideCalls ? static_cast<SQLPOINTER>(wide.data()) : narrow.data();
  const std::size_t unit = kWideCalls ? sizeof(char16_t) : 1;
  SQLSMALLINT length = 0;  // in bytes
  const auto size = static_cast<SQLSMALLINT>(kUnits * unit);
  Check(kWideCalls ? SQLGetInfoW(connection_, info, buffer, size, &length)
                   : SQLGetInfo(connection_, info, buffer, size, &length),
        SQL_HANDLE_DBC, connection_, "cannot ask the driver about the database");
  return TextOfCall(wide, narrow,
                    static_cast<std::size_t>(std::max<SQLSMALLINT>(length, 0)) / unit);
}

// ODBC treats the access mode as a hint to the driver, so a true result means the setting was
// accepted, not that writes will be refused. Failure is returned, not thrown.
bool OdbcConnection::SetReadOnly() noexcept {
  return Succeeded(SQLSetConnectAttr(connection_, SQL_ATTR_ACCESS_MODE,
                                     IntegerAttribute(SQL_MODE_READ_ONLY), 0));
}

// Returns false when the driver does not take the attribute, so the caller can tell that its waits
// are not bounded by it. Zero means no limit in ODBC.
bool OdbcConnection::SetConnectionTimeout(int seconds) noexcept {
  return Succeeded(
      SQLSetConnectAttr(connection_, SQL_ATTR_CONNECTION_TIMEOUT, IntegerAttribute(seconds), 0));
}

// Replaces the stored passwords wherever they occur, even in free text of a driver's message,
// before MaskOdbcText goes over the result.
std::string OdbcConnection::Masked(std::string text) const {
  for (const std::string& secret : secrets_) ReplaceAll(text, secret, kMask);
  return MaskOdbcText(text);
}

std::string OdbcConnection::Message(std::string_view reason) const {
  return Masked("ODBC data source " + label_ + ": " + std::string(reason));
}

// Returns quietly on success, with or without info, and throws otherwise. The error carries the
// full message, the first record's state and the masked reason separately, so FailureOf can judge
// the state and the driver's words without the label around them. An empty `what` leaves the
// reason to stand alone.
void OdbcConnection::Check(short result, short handle_type, void* handle,
                           std::string_view what) const {
  if (Succeeded(result)) return;
  std::string sqlstate;
  // An invalid handle has no diagnostics to read, so the reason is given here.
  std::string reason = result == SQL_INVALID_HANDLE
                           ? std::string("invalid handle")
                           : Masked(DiagnosticsOf(handle_type, handle, &sqlstate));
  const std::string described = what.empty() ? reason : std::string(what) + ": " + reason;
  throw OdbcError(Message(described), std::move(sqlstate), std::move(reason));
}

// Keeps a reference to the connection, which must therefore outlive the statement. If the
// allocation fails the constructor throws and no destructor runs, so there is no handle to free.
OdbcStatement::OdbcStatement(OdbcConnection& connection) : connection_(connection) {
  SQLHSTMT statement = SQL_NULL_HSTMT;
  connection_.Check(SQLAllocHandle(SQL_HANDLE_STMT, connection_.handle(), &statement),
                    SQL_HANDLE_DBC, connection_.handle(), "cannot make a statement handle");
  statement_ = statement;
}

OdbcStatement::~OdbcStatement() {
  Close();
  SQLFreeHandle(SQL_HANDLE_STMT, statement_);
}

void OdbcStatement::Check(short result, std::string_view what) {
  connection_.Check(result, SQL_HANDLE_STMT, statement_, what);
}

// Drivers give no state of their own for a wait they bounded (odbc-mariadb
// 3.1.15 reports Connector/C's read timeout as 08S01 "Lost connection to
// server during query", as it does a connection that breaks): a call that
// failed so, or with a timeout's state, after the answer wait is the wait
// having run out.
void OdbcStatement::CheckAnswer(short result, AnswerClock::time_point asked) {
  // `asked` has to be taken just before the call being checked. With a wait of 30 seconds, an
  // 08S01 after 29.6 seconds is reported as no answer, while one after 3 seconds is past on
  // unchanged as a broken connection. The new error keeps the original state and reason, so
  // classifying it still works.
  try {
    Check(result, "");
  } catch (const OdbcError& error) {
    const int wait = connection_.answer_wait_seconds();
    const std::string& state = error.sqlstate();
    const bool timeout_state = state == "08S01" || state == "HYT00" || state == "HYT01";
    if (wait <= 0 || !timeout_state ||
        AnswerClock::now() - asked < std::chrono::seconds(wait) - kAnswerWaitSlack) {
      throw;
    }
    throw OdbcError(connection_.Message("no answer for " + std::to_string(wait) + " seconds"),
                    error.sqlstate(), error.reason());
  }
}

// Closes an open cursor first, since ODBC refuses to prepare on a statement that has one. The text
// only has to live through the call.
void OdbcStatement::Prepare(const std::string& sql) {
  Close();
  ApiText text(sql);
  const auto length = static_cast<SQLINTEGER>(text.length());
  Check(kWideCalls ? SQLPrepareW(statement_, text.wide(), length)
                   : SQLPrepare(statement_, text.narrow(), length),
        "");
}

// Runs the prepared statement with fresh parameters. ODBC stores the addresses given to
// SQLBindParameter and reads them at SQLExecute, so the values, lengths and converted texts live
// in members. Those vectors get their full size before the loop and must not grow inside it, or
// the addresses already bound would dangle.
void OdbcStatement::Execute(std::span<const BoundParam> params) {
  Close();
  // Drops the old bindings before the storage they point to is replaced.
  SQLFreeStmt(statement_, SQL_RESET_PARAMS);
  params_.assign(params.begin(), params.end());
  lengths_.assign(params_.size(), 0);
  wide_params_.assign(params_.size(), std::u16string());
  buffers_.clear();
  for (std::size_t i = 0; i < params_.size(); ++i) {
    BoundParam& param = params_[i];
    const auto number = static_cast<SQLUSMALLINT>(i + 1);
    SQLLEN* length = &lengths_[i];
    SQLRETURN result = SQL_SUCCESS;
    switch (param.kind) {
      case BoundParam::Kind::kNull:
        *length = SQL_NULL_DATA;
        // The null indicator tells the driver that there is no value, so the data pointer may be
        // null; the type and the size of 1 merely complete the call.
        result = SQLBindParameter(statement_, number, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 1,
                                  0, nullptr, 0, length);
        break;
      case BoundParam::Kind::kText:
        if constexpr (kWideCalls) {
          // As Unicode text (SQL_WVARCHAR), which the driver hands the
          // server in its own character set.
          std::u16string& text = wide_params_[i];
          text = Utf16Of(param.text);
          *length = static_cast<SQLLEN>(text.size() * sizeof(char16_t));
          // The column size counts characters while the length counts bytes: "abc" gives 3 and 6.
          // ODBC may refuse a column size of 0, so empty text is bound with size 1 and length 0.
          result =
              SQLBindParameter(statement_, number, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR,
                               text.empty() ? 1 : text.size(), 0, text.data(), *length, length);
        } else {
          *length = static_cast<SQLLEN>(param.text.size());
          result = SQLBindParameter(statement_, number, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR,
                                    param.text.empty() ? 1 : param.text.size(), 0,
                                    param.text.data(), *length, length);
        }
        break;
      case BoundParam::Kind::kInt64:
        // The driver reads the number straight from the copy in params_. For a fixed-size type the
        // length entry only has to differ from the null marker, and it stays 0.
        result = SQLBindParameter(statement_, number, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0,
                                  0, &param.number, 0, length);
        break;
      case BoundParam::Kind::kTimestamp: {
        // Each stamp has its own heap block, so its address holds when buffers_ grows and moves
        // the pointers.
        auto stamp = std::make_unique<unsigned char[]>(sizeof(SQL_TIMESTAMP_STRUCT));
        SQL_TIMESTAMP_STRUCT value{};
        const CivilTime civil =
            CivilFromUnixMicros(std::clamp(param.number, kFirstOdbcTimeUs, kLastOdbcTimeUs));
        value.year = static_cast<SQLSMALLINT>(civil.year);
        value.month = static_cast<SQLUSMALLINT>(civil.month);
        value.day = static_cast<SQLUSMALLINT>(civil.day);
        value.hour = static_cast<SQLUSMALLINT>(civil.hour);
        value.minute = static_cast<SQLUSMALLINT>(civil.minute);
        value.second = static_cast<SQLUSMALLINT>(civil.second);
        // ODBC counts the fraction in nanoseconds: 250000 microseconds become 250000000.
        value.fraction = static_cast<SQLUINTEGER>(civil.microsecond * 1000);
        std::memcpy(stamp.get(), &value, sizeof(value));
        // 26 is the length of "yyyy-mm-dd hh:mm:ss.ffffff", and 6 is its number of fraction
        // digits.
        result = SQLBindParameter(statement_, number, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP,
                                  SQL_TYPE_TIMESTAMP, 26, 6, stamp.get(), 0, length);
        buffers_.push_back(std::move(stamp));
        break;
      }
    }
    Check(result, "cannot bind a parameter");
  }
  const auto asked = AnswerClock::now();
  const SQLRETURN result = SQLExecute(statement_);
  // An UPDATE or DELETE that touches no row answers SQL_NO_DATA, which is no error.
  if (result != SQL_NO_DATA) CheckAnswer(result, asked);
  // Set for statements without a result too; Close then gets an error from SQLCloseCursor, which
  // it ignores.
  open_ = true;
}

// Ends the current result but keeps the prepared statement and its bindings, so Execute can run
// again.
void OdbcStatement::Close() noexcept {
  if (!open_) return;
  SQLCloseCursor(statement_);
  open_ = false;
}

void OdbcStatement::SetQueryTimeout(int seconds) noexcept {
  // The result is not looked at: with a driver that lacks the attribute, the statement runs
  // without this limit.
  SQLSetStmtAttr(statement_, SQL_ATTR_QUERY_TIMEOUT, IntegerAttribute(seconds), 0);
}

// Opens a result with the matching tables, of whatever table type. By ODBC's default the schema
// and table are search patterns, so a '_' in a name matches any one character, and rows for other
// tables can appear.
void OdbcStatement::Tables(const std::string* catalog, const std::string* schema,
                           const std::string& table) {
  Close();
  CatalogArgument c(catalog);
  CatalogArgument s(schema);
  CatalogArgument t(&table);
  Check(kWideCalls ? SQLTablesW(statement_, c.wide(), c.size(), s.wide(), s.size(), t.wide(),
                                t.size(), nullptr, 0)
                   : SQLTables(statement_, c.narrow(), c.size(), s.narrow(), s.size(), t.narrow(),
                               t.size(), nullptr, 0),
        "cannot read the catalog's tables");
  open_ = true;
}

// No column name is given, so the result covers the columns of each matching table. Schema and
// table are patterns here as in Tables.
void OdbcStatement::Columns(const std::string* catalog, const std::string* schema,
                            const std::string& table) {
  Close();
  CatalogArgument c(catalog);
  CatalogArgument s(schema);
  CatalogArgument t(&table);
  Check(kWideCalls ? SQLColumnsW(statement_, c.wide(), c.size(), s.wide(), s.size(), t.wide(),
                                 t.size(), nullptr, 0)
                   : SQLColumns(statement_, c.narrow(), c.size(), s.narrow(), s.size(), t.narrow(),
                                t.size(), nullptr, 0),
        "cannot read the catalog's columns");
  open_ = true;
}

// Unlike Tables and Columns, ODBC takes these arguments as plain names, not as patterns.
void OdbcStatement::PrimaryKeys(const std::string* catalog, const std::string* schema,
                                const std::string& table) {
  Close();
  CatalogArgument c(catalog);
  CatalogArgument s(schema);
  CatalogArgument t(&table);
  Check(kWideCalls ? SQLPrimaryKeysW(statement_, c.wide(), c.size(), s.wide(), s.size(), t.wide(),
                                     t.size())
                   : SQLPrimaryKeys(statement_, c.narrow(), c.size(), s.narrow(), s.size(),
                                    t.narrow(), t.size()),
        "cannot read the catalog's primary keys");
  open_ = true;
}

void OdbcStatement::Statistics(const std::string* catalog, const std::string* schema,
                               const std::string& table) {
  Close();
  CatalogArgument c(catalog);
  CatalogArgument s(schema);
  CatalogArgument t(&table);
  // SQL_INDEX_ALL asks for indexes that are not unique as well; SQL_QUICK lets the driver leave
  // out row and page counts that it does not have at hand.
  Check(kWideCalls ? SQLStatisticsW(statement_, c.wide(), c.size(), s.wide(), s.size(), t.wide(),
                                    t.size(), SQL_INDEX_ALL, SQL_QUICK)
                   : SQLStatistics(statement_, c.narrow(), c.size(), s.narrow(), s.size(),
                                   t.narrow(), t.size(), SQL_INDEX_ALL, SQL_QUICK),
        "cannot read the catalog's indexes");
  open_ = true;
}

// Moves to the next row; false means the end of the result. The clock starts before SQLFetch
// because a driver may wait for the server here as well as in Execute.
bool OdbcStatement::Fetch() {
  const auto asked = AnswerClock::now();
  const SQLRETURN result = SQLFetch(statement_);
  if (result == SQL_NO_DATA) return false;
  CheckAnswer(result, asked);
  return true;
}

int OdbcStatement::ColumnCount() {
  SQLSMALLINT count = 0;
  Check(SQLNumResultCols(statement_, &count), "");
  return count;
}

// In wide mode the pieces are joined as raw bytes and converted once at the end, since a piece
// boundary can fall between the two halves of a surrogate pair. Returns false with empty text for
// NULL, which tells it apart from an empty value.
bool OdbcStatement::GetText(int column, std::string& text) {
  if constexpr (!kWideCalls) return GetPieces(column, kTextType, text);
  std::string units;
  if (!GetPieces(column, kTextType, units)) {
    text.clear();
    return false;
  }
  text = TextOfBuffer(reinterpret_cast<const unsigned char*>(units.data()), units.size());
  return true;
}

bool OdbcStatement::GetBytes(int column, std::string& bytes) {
  return GetPieces(column, SQL_C_BINARY, bytes);
}

// Reads one column of the current row by calling SQLGetData until nothing is left. For 10000 bytes
// read as binary, the reported lengths are 10000, 5904 and 1808: the first two exceed the room of
// 4096 and add a full piece each, and the third adds the rest and ends the loop. False means NULL.
bool OdbcStatement::GetPieces(int column, short type, std::string& text) {
  text.clear();
  char piece[kTextPiece];
  for (;;) {
    SQLLEN length = 0;
    const SQLRETURN result = SQLGetData(statement_, static_cast<SQLUSMALLINT>(column), type, piece,
                                        sizeof(piece), &length);
    // The previous piece took the last of the value, as can happen when the driver could not tell
    // the total.
    if (result == SQL_NO_DATA) return true;
    // A column the driver gives no bytes of (a number) as characters.
    if (result == SQL_ERROR && type == SQL_C_BINARY && text.empty()) {
      std::string sqlstate;
      DiagnosticsOf(SQL_HANDLE_STMT, statement_, &sqlstate);
      if (sqlstate == "07006") {
        // Tried only while no bytes have been taken, so the two forms never mix. The type is no
        // longer binary afterwards, so the switch happens once at most.
        type = SQL_C_CHAR;
        continue;
      }
    }
    Check(result, "");
    if (length == SQL_NULL_DATA) return false;
    // A piece that filled the buffer is followed by more; characters end
    // with a NUL of their own (two bytes in UTF-16).
    const SQLLEN nul = type == SQL_C_WCHAR ? 2 : type == SQL_C_CHAR ? 1 : 0;
    const SQLLEN room = kTextPiece - nul;
    const bool more = length == SQL_NO_TOTAL || length > room;
    // The length reported is what was left before this call, not what fits the buffer, so a piece
    // with more to follow adds `room` bytes and leaves out the NUL.
    text.append(piece, more ? static_cast<std::size_t>(room) : static_cast<std::size_t>(length));
    if (!more) return true;
  }
}

// Returns false for NULL, and `value` must not be used then. GetDouble and GetFloat follow the
// same rule.
bool OdbcStatement::GetInt64(int column, std::int64_t& value) {
  SQLLEN length = 0;
  Check(
      SQLGetData(statement_, static_cast<SQLUSMALLINT>(column), SQL_C_SBIGINT, &value, 0, &length),
      "");
  return length != SQL_NULL_DATA;
}

bool OdbcStatement::GetDouble(int column, double& value) {
  SQLLEN length = 0;
  Check(SQLGetData(statement_, static_cast<SQLUSMALLINT>(column), SQL_C_DOUBLE, &value, 0, &length),
        "");
  return length != SQL_NULL_DATA;
}

bool OdbcStatement::GetFloat(int column, float& value) {
  SQLLEN length = 0;
  Check(SQLGetData(statement_, static_cast<SQLUSMALLINT>(column), SQL_C_FLOAT, &value, 0, &length),
        "");
  return length != SQL_NULL_DATA;
}

std::string TextOfBuffer(const unsigned char* buffer, std::size_t length) {
  if constexpr (!kWideCalls) return std::string(reinterpret_cast<const char*>(buffer), length);
  // The bytes are copied into real UTF-16 units because the buffer need not be aligned for them.
  // An odd last byte is dropped by the division.
  std::u16string units(length / sizeof(char16_t), u'\0');
  std::memcpy(units.data(), buffer, units.size() * sizeof(char16_t));
  return Utf8OfUtf16(units);
}

// UTF-16 ends with a NUL of its own; bytes have none.
std::size_t TextBufferBytes(std::size_t characters) {
  return kWideCalls ? (characters + 1) * sizeof(char16_t) : characters;
}

// The inverse of TextBufferBytes: 10 characters need 22 bytes in wide mode, of which 20 are room
// for text; in narrow mode both are 10.
std::size_t TextBufferRoom(std::size_t width) {
  return kWideCalls ? width - sizeof(char16_t) : width;
}

// A time stamp carries no zone, so its fields are taken as they stand. The fraction is in
// nanoseconds and is cut, not rounded: 123456789 gives 123456 microseconds.
std::int64_t WallMicrosOf(const TimestampBuffer& stamp) {
  static_assert(sizeof(TimestampBuffer) == sizeof(SQL_TIMESTAMP_STRUCT));
  SQL_TIMESTAMP_STRUCT value{};
  std::memcpy(&value, stamp.bytes, sizeof(value));
  CivilTime civil;
  civil.year = value.year;
  civil.month = value.month;
  civil.day = value.day;
  civil.hour = value.hour;
  civil.minute = value.minute;
  civil.second = value.second;
  civil.microsecond = static_cast<int>(value.fraction / 1000);
  return UnixMicrosFromCivil(civil);
}

// The driver keeps both pointers and writes through them on later fetches, so the buffer and the
// indicator must stay in place until Unbind.
void OdbcStatement::BindColumn(int column, ColumnBuffer type, void* buffer,
                               std::intptr_t* indicator) {
  SQLSMALLINT c_type = SQL_C_SBIGINT;
  SQLLEN size = sizeof(std::int64_t);
  switch (type) {
    case ColumnBuffer::kInt64:
      break;
    case ColumnBuffer::kDouble:
      c_type = SQL_C_DOUBLE;
      size = sizeof(double);
      break;
    case ColumnBuffer::kFloat:
      c_type = SQL_C_FLOAT;
      size = sizeof(float);
      break;
    case ColumnBuffer::kTimestamp:
      c_type = SQL_C_TYPE_TIMESTAMP;
      size = sizeof(TimestampBuffer);
      break;
    case ColumnBuffer::kText:
      c_type = kTextType;
      break;
  }
  Check(SQLBindCol(statement_, static_cast<SQLUSMALLINT>(column), c_type, buffer, size, indicator),
        "cannot bind a column");
}

// Binds one array per column, with `width` as both the size of a text element and the distance to
// the next row's. Other types ignore `width` and lie packed at their own size. The arrays need as
// many elements as SetRowArray is given rows.
void OdbcStatement::BindColumnArray(int column, ColumnBuffer type, void* buffer,
                                    std::intptr_t width, std::intptr_t* indicators) {
  if (type != ColumnBuffer::kText) {
    BindColumn(column, type, buffer, indicators);
    return;
  }
  Check(SQLBindCol(statement_, static_cast<SQLUSMALLINT>(column), kTextType, buffer, width,
                   indicators),
        "cannot bind a column");
}

// Makes later fetches bring up to `rows` rows at once. `statuses` needs that many entries and must
// outlive the fetches; the driver also keeps the address of rows_fetched_, so this object must not
// move meanwhile.
void OdbcStatement::SetRowArray(std::size_t rows, unsigned short* statuses) {
  static_assert(sizeof(SQLUSMALLINT) == sizeof(short));
  Check(SQLSetStmtAttr(statement_, SQL_ATTR_ROW_BIND_TYPE, IntegerAttribute(SQL_BIND_BY_COLUMN), 0),
        "cannot bind rows by column");
  Check(SQLSetStmtAttr(statement_, SQL_ATTR_ROW_ARRAY_SIZE,
                       IntegerAttribute(static_cast<std::intptr_t>(rows)), 0),
        "cannot fetch rows in blocks");
  Check(SQLSetStmtAttr(statement_, SQL_ATTR_ROWS_FETCHED_PTR, &rows_fetched_, 0),
        "cannot fetch rows in blocks");
  Check(SQLSetStmtAttr(statement_, SQL_ATTR_ROW_STATUS_PTR, statuses, 0),
        "cannot fetch rows in blocks");
  statuses_ = statuses;
  row_array_ = rows;
}

// Fetches the next block and returns its number of rows, which may be smaller than the array; 0 is
// the end. It relies on SetRowArray, which has the driver write the count and the statuses.
std::size_t OdbcStatement::FetchRows() {
  rows_fetched_ = 0;
  const auto asked = AnswerClock::now();
  const SQLRETURN result = SQLFetch(statement_);
  if (result == SQL_NO_DATA) return 0;
  CheckAnswer(result, asked);
  for (std::size_t row = 0; row < rows_fetched_; ++row) {
    // A block with a bad row can still succeed with info and pass CheckAnswer, so the statuses are
    // searched. The first bad row throws, and the caller gets no count for the block.
    if (statuses_[row] == SQL_ROW_ERROR) {
      connection_.Check(SQL_ERROR, SQL_HANDLE_STMT, statement_, "a row could not be fetched");
    }
  }
  return rows_fetched_;
}

// Releases the column buffers, after which the caller may free them, and goes back from blocks to
// single rows, which Fetch and the Get methods work with.
void OdbcStatement::Unbind() noexcept {
  SQLFreeStmt(statement_, SQL_UNBIND);
  if (row_array_ == 1) return;
  SQLSetStmtAttr(statement_, SQL_ATTR_ROW_ARRAY_SIZE, IntegerAttribute(1), 0);
  SQLSetStmtAttr(statement_, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
  SQLSetStmtAttr(statement_, SQL_ATTR_ROW_STATUS_PTR, nullptr, 0);
  statuses_ = nullptr;
  row_array_ = 1;
}

// Leaves `wall_us` untouched for NULL and returns false.
bool OdbcStatement::GetTimestamp(int column, std::int64_t& wall_us) {
  TimestampBuffer stamp{};
  SQLLEN length = 0;
  Check(SQLGetData(statement_, static_cast<SQLUSMALLINT>(column), SQL_C_TYPE_TIMESTAMP, stamp.bytes,
                   sizeof(stamp.bytes), &length),
        "");
  if (length == SQL_NULL_DATA) return false;
  wall_us = WallMicrosOf(stamp);
  return true;
}

}  // namespace quorvel::odbc
