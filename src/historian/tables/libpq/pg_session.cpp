/*
 * Runs the table layouts' SQL on a libpq connection and turns parameters and rows between their
 * form and the server's. FindTable reads a table's oid, columns and primary key from the catalog,
 * and HasIndexStartingWith later relies on the oid and column numbers it stored. The quoting and
 * casting methods only build text for statements. Parameters pass through PgParams on their way
 * out; catalog results come back as PgRows, while a window's rows are decoded one by one in
 * ReadPgRow. Times change between microseconds since 1970 and the server's count on both ways.
 */
#include "src/historian/tables/libpq/pg_session.h"

#include <libpq-fe.h>

#include <algorithm>
#include <bit>
#include <limits>
#include <utility>

#include "src/historian/libpq/binary_form.h"
#include "src/historian/shown_clock.h"
#include "src/historian/tables/table_catalog.h"
#include "src/platform/error.h"

namespace quorvel::tables {
namespace {

using postgres::Param;
using postgres::PgResult;

// to_regclass gives NULL for a name that doesn't exist, so the query returns no row instead of
// failing. A view has no file node, which becomes 0. The pg_catalog prefixes keep the search path
// from supplying another function or type.
constexpr std::string_view kTableSql =
    "SELECT c.oid::pg_catalog.int8, c.relkind::pg_catalog.text, "
    "COALESCE(pg_catalog.pg_relation_filenode(c.oid), 0)::pg_catalog.int8 "
    "FROM pg_catalog.pg_class c "
    "WHERE c.oid = pg_catalog.to_regclass($1)";
// indkey counts from 0 and holds the column numbers in index order. With $2 = '3,1' and $3 = 2 the
// slice [0:1] of an index on columns 3, 1, 5 gives '3,1' and matches; an index on 1, 3 doesn't.
constexpr std::string_view kIndexSql =
    "SELECT pg_catalog.count(*)::pg_catalog.int8 FROM pg_catalog.pg_index i "
    "WHERE i.indrelid = $1::pg_catalog.int8::pg_catalog.oid AND "
    "pg_catalog.array_to_string((i.indkey::pg_catalog.int2[])[0:$3::pg_catalog.int4 - 1], ',') "
    "OPERATOR(pg_catalog.=) $2";
// Numbers above 0 leave out the system columns. A dropped column keeps its number, so after
// dropping the second of three the numbers are 1 and 3: attnum is not the position in this result.
constexpr std::string_view kColumnsSql =
    "SELECT a.attname::pg_catalog.text, a.atttypid::pg_catalog.int8, a.atttypmod, "
    "pg_catalog.format_type(a.atttypid, a.atttypmod), a.attnum::pg_catalog.int4 "
    "FROM pg_catalog.pg_attribute a "
    "WHERE a.attrelid = $1::pg_catalog.int8::pg_catalog.oid AND a.attnum > 0 AND NOT "
    "a.attisdropped ORDER BY a.attnum";
// Ordered by the position in the key, not in the table: for columns a, b and PRIMARY KEY (b, a) it
// gives b, then a. A table without a primary key gives no rows.
constexpr std::string_view kPrimaryKeySql =
    "SELECT a.attname::pg_catalog.text FROM pg_catalog.pg_index i "
    "JOIN pg_catalog.pg_attribute a ON a.attrelid = i.indrelid "
    "AND a.attnum OPERATOR(pg_catalog.=) ANY (i.indkey::pg_catalog.int2[]) "
    "WHERE i.indrelid = $1::pg_catalog.int8::pg_catalog.oid AND i.indisprimary "
    "ORDER BY pg_catalog.array_position(i.indkey::pg_catalog.int2[], a.attnum)";

// The rows of a result in binary form, columns of text or int8.
class PgRows final : public SqlRows {
 public:
  // Takes the result over and frees it with itself. A view from Text points into it, so it must
  // not be used after these rows are gone.
  explicit PgRows(PgResult result) : result_(std::move(result)) {}
  int rows() const override { return result_.rows(); }
  bool IsNull(int row, int column) const override { return result_.IsNull(row, column); }
  std::string_view Text(int row, int column) const override { return result_.Bytes(row, column); }
  std::int64_t Int64(int row, int column) const override { return result_.Int64(row, column); }

 private:
  PgResult result_;
};

// A count of the server's time stamps as microseconds since 1970, which
// saturate.
std::int64_t UnixOfPostgres(std::int64_t count) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // Tested before the addition, since signed overflow is undefined. Infinity, the largest count,
  // stays the largest; a count of 0 becomes 946684800000000, which is 2000-01-01.
  if (count > kMax - kPostgresEpochUs) return kMax;
  if (count < std::numeric_limits<std::int64_t>::min() + kPostgresEpochUs) {
    return std::numeric_limits<std::int64_t>::min();
  }
  return count + kPostgresEpochUs;
}

// The ends of the archive's range bound nothing: they are the infinities,
// so that a window over every time reads rows of -infinity and infinity
// too (the listings name them).
std::int64_t PostgresOfUnix(std::int64_t utc_us) {
  if (utc_us <= -kMaxArchiveTimeUs) return std::numeric_limits<std::int64_t>::min();
  if (utc_us >= kMaxArchiveTimeUs) return std::numeric_limits<std::int64_t>::max();
  // Finite times are held within the server's range, so that a bound near its ends can't turn into
  // a time stamp the server rejects. 1970-01-01 becomes -946684800000000.
  return std::clamp(utc_us - kPostgresEpochUs, kPostgresFirstTimestamp, kPostgresEndTimestamp - 1);
}

std::int64_t ReadInteger(ColumnForm form, const char* bytes) {
  switch (form) {
    case ColumnForm::kInt2:
      return postgres::ReadInt16(bytes);
    case ColumnForm::kInt4:
      return postgres::ReadInt32(bytes);
    // Reads eight bytes for any form other than kInt2 and kInt4, so callers must pass integer
    // forms only.
    default:
      return postgres::ReadInt64(bytes);
  }
}

// Decodes a field of the result's first row in binary form; the caller passes one row at a time.
// Text and blob values are views into the row and end with it.
StoredValue ReadField(ColumnForm form, const PGresult* row, int column) {
  // NULL must be tested first: libpq gives an empty string for it, and the readers below would run
  // past its end.
  if (PQgetisnull(row, 0, column)) return std::monostate{};
  const char* bytes = PQgetvalue(row, 0, column);
  switch (form) {
    case ColumnForm::kFloat4:
      // The four bytes are taken as the bits of a float and then widened, so a stored 0.1 becomes
      // about 0.10000000149, the value the column really holds.
      return static_cast<double>(
          std::bit_cast<float>(static_cast<std::uint32_t>(postgres::ReadInt32(bytes))));
    case ColumnForm::kFloat8:
      return postgres::ReadFloat8(bytes);
    case ColumnForm::kInt2:
    case ColumnForm::kInt4:
    case ColumnForm::kInt8:
      return ReadInteger(form, bytes);
    case ColumnForm::kBool:
      return std::int64_t{bytes[0] != 0 ? 1 : 0};
    case ColumnForm::kText:
      return std::string_view(bytes, static_cast<std::size_t>(PQgetlength(row, 0, column)));
    case ColumnForm::kInstant: {
      // Infinity, and times beyond the 64-bit microseconds since 1970,
      // stay out of the datetime type's range.
      const std::int64_t count = postgres::ReadInt64(bytes);
      if (count == std::numeric_limits<std::int64_t>::min()) return count;
      return UnixOfPostgres(count);
    }
    case ColumnForm::kLocal:
      // A local time isn't decoded as a value and goes out as its raw bytes below.
      break;
  }
  return StoredBlob{std::string_view(bytes, static_cast<std::size_t>(PQgetlength(row, 0, column)))};
}

// The time column's own count: microseconds since 1970, or its integer.
std::int64_t TimeCount(const TimeColumn& time, const char* bytes) {
  // Both time stamp types have the same binary count. For kLocal the result is still local time,
  // and ReadPgRow leaves the step to UTC to the column's UtcOf.
  if (time.form == ColumnForm::kInstant || time.form == ColumnForm::kLocal) {
    return UnixOfPostgres(postgres::ReadInt64(bytes));
  }
  return ReadInteger(time.form, bytes);
}

}  // namespace

std::string PgSession::QuoteIdentifier(std::string_view name) const {
  return connection_.QuoteIdentifier(name);
}

std::string PgSession::AsInt64(std::string_view expression) const {
  // The parentheses make the cast cover the whole expression: in a + b::int8 it would bind to b
  // alone.
  return "(" + std::string(expression) + ")::pg_catalog.int8";
}

std::string PgSession::AsText(std::string_view expression) const {
  return "(" + std::string(expression) + ")::pg_catalog.text";
}

std::string PgSession::AsFloat8(std::string_view expression) const {
  return "(" + std::string(expression) + ")::pg_catalog.float8";
}

// translate() lowers the ASCII letters only, whatever the collation.
std::string PgSession::AsciiLower(std::string_view expression) const {
  // The two letter lists must be equally long and in the same order, as translate() pairs them by
  // position and deletes a letter without a partner. The "C" collation makes comparisons of the
  // result bytewise.
  return "pg_catalog.translate(" + AsText(expression) + ", '" + std::string(kUpperLetters) +
         "', '" + std::string(kLowerLetters) + "') COLLATE \"C\"";
}

std::string PgSession::Bytewise(std::string_view expression) const {
  return AsText(expression) + " COLLATE \"C\"";
}

std::string PgSession::Equal(std::string_view left, std::string_view right) const {
  // Names the built-in operator by its schema, so that one of the same name on the search path
  // isn't taken.
  return std::string(left) + " OPERATOR(pg_catalog.=) " + std::string(right);
}

// The column's own equality finds the rows through its index; under a
// nondeterministic collation (ICU's case- or accent-blind ones) it also
// takes other spellings, which the bytewise one leaves out.
std::string PgSession::SameKey(const CatalogColumn& column, std::string_view param) const {
  const std::string quoted = QuoteIdentifier(column.name);
  std::string same = quoted + " = " + std::string(param);
  // Forms other than text need no second test, as collations apply to text. For a text column tag
  // and $1 the bytewise comparison follows after AND, and both must hold.
  if (FormOf(column.type) != ColumnForm::kText) return same;
  return same + " AND " + Equal(Bytewise(quoted), AsText(param));
}

// Builds the statement's text and runs nothing. It names no index, so the server chooses a name.
std::string PgSession::CreateIndex(const CatalogTable& table,
                                   const std::vector<const CatalogColumn*>& columns) const {
  return "CREATE INDEX ON " + table.quoted + " (" + QuotedColumns(*this, columns) + ")";
}

std::optional<CatalogTable> PgSession::FindTable(const TableName& name) {
  CatalogTable table;
  table.name = name;
  table.written = name.Written();
  table.quoted = QuotedTable(*this, name);
  // The name goes in quoted, because to_regclass reads it as SQL would: unquoted, Samples would be
  // looked up as samples.
  const Param table_params[] = {Param::Text(table.quoted)};
  const PgResult found = connection_.ExecuteParams(kTableSql, table_params);
  if (found.rows() != 1 || found.IsNull(0, 0)) return std::nullopt;
  table.oid = static_cast<unsigned>(found.Int64(0, 0));
  // The relation kinds v and m are views and materialized views.
  table.is_view = found.Bytes(0, 1) == "v" || found.Bytes(0, 1) == "m";
  const std::int64_t file = found.Int64(0, 2);
  const std::string oid = std::to_string(table.oid);
  const Param oid_params[] = {Param::Text(oid)};
  const PgResult columns = connection_.ExecuteParams(kColumnsSql, oid_params);
  for (int row = 0; row < columns.rows(); ++row) {
    CatalogColumn column;
    column.name = columns.Bytes(row, 0);
    column.type = PostgresColumnType(static_cast<unsigned>(columns.Int64(row, 1)),
                                     columns.Int32(row, 2), std::string(columns.Bytes(row, 3)));
    // The catalog number is kept because HasIndexStartingWith compares it with an index's column
    // numbers; the place in table.columns may differ after a drop.
    column.number = columns.Int32(row, 4);
    table.columns.push_back(std::move(column));
  }
  const PgResult key = connection_.ExecuteParams(kPrimaryKeySql, oid_params);
  for (int row = 0; row < key.rows(); ++row) table.primary_key.emplace_back(key.Bytes(row, 0));
  // files_ may be null. It is told last, when columns and key are filled in.
  if (files_ != nullptr) files_->Found(table, file);
  return table;
}

// The order of leading counts: columns numbered 3 and 1 are sent as "3,1" with a count of 2, which
// finds an index that begins with them in that order and may go on with others. The columns must
// come from FindTable, as their numbers are compared.
bool PgSession::HasIndexStartingWith(const CatalogTable& table,
                                     const std::vector<const CatalogColumn*>& leading) {
  std::string numbers;
  for (const CatalogColumn* column : leading) {
    if (!numbers.empty()) numbers += ",";
    numbers += std::to_string(column->number);
  }
  const std::string oid = std::to_string(table.oid);
  const std::string count = std::to_string(leading.size());
  const Param params[] = {Param::Text(oid), Param::Text(numbers), Param::Text(count)};
  const PgResult result = connection_.ExecuteParams(kIndexSql, params);
  return result.rows() == 1 && result.Int64(0, 0) > 0;
}

void PgSession::Prepare(const std::string& name, const std::string& sql,
                        std::span<const unsigned> types) {
  connection_.Prepare(name, sql, types);
}

// libpq doesn't allow its synchronous calls in pipeline mode, so a statement has to be prepared
// before the pipeline is entered.
bool PgSession::CanPrepare() const { return !connection_.InPipelineMode(); }

std::unique_ptr<SqlRows> PgSession::RunPrepared(const std::string& name,
                                                std::span<const SqlParam> params) {
  // Holds the encoded numbers until the call below has returned, so it must stay in this scope.
  std::deque<std::string> storage;
  const std::vector<Param> bound = PgParams(params, storage);
  return std::make_unique<PgRows>(connection_.ExecutePrepared(name, bound));
}

std::unique_ptr<SqlRows> PgSession::Run(std::string_view sql, std::span<const SqlParam> params) {
  std::deque<std::string> storage;
  const std::vector<Param> bound = PgParams(params, storage);
  return std::make_unique<PgRows>(connection_.ExecuteParams(sql, bound));
}

// Lets code outside this file read a result it already has as SqlRows, since PgRows is local here.
// The result passes to the returned object.
std::unique_ptr<SqlRows> RowsOf(PgResult result) {
  return std::make_unique<PgRows>(std::move(result));
}

// Keeps the order of params, so the first becomes $1. Numbers and times are encoded into storage,
// which the caller keeps until the query has run. It is a deque because growing one at its end
// leaves earlier strings in place, where a vector could move them.
std::vector<Param> PgParams(std::span<const SqlParam> params, std::deque<std::string>& storage) {
  std::vector<Param> bound;
  bound.reserve(params.size());
  for (const SqlParam& param : params) {
    switch (param.kind) {
      case SqlParam::Kind::kNull:
        bound.push_back(Param::Null());
        break;
      case SqlParam::Kind::kText:
        bound.push_back(Param::Text(param.text));
        break;
      // Sent as eight binary bytes, so the statement must take this parameter as int8; text
      // parameters go as text and are parsed by the server.
      case SqlParam::Kind::kInt64:
        postgres::AppendInt64(storage.emplace_back(), param.number);
        bound.push_back(Param::Binary(storage.back()));
        break;
      // The number is in microseconds since 1970 and is changed to the server's count first; the
      // ends of the archive's range become the infinities.
      case SqlParam::Kind::kTime:
        postgres::AppendInt64(storage.emplace_back(), PostgresOfUnix(param.number));
        bound.push_back(Param::Binary(storage.back()));
        break;
    }
  }
  return bound;
}

// Fills a sample from a row whose columns must be in the statement's order: time, value, quality.
// The sample's text values point into row, which must outlive their use.
void ReadPgRow(const RowShape& shape, const PGresult* row, StoredSample& sample) {
  sample.utc_us = shape.time.UtcOf(TimeCount(shape.time, PQgetvalue(row, 0, 0)));
  // The place of the quality with one value column; the branch with choices moves it.
  int quality_column = 2;
  if (shape.choices.empty()) {
    sample.value = ReadField(shape.value, row, 1);
  } else {
    // The time, the index of the value's column, a column for each choice.
    const std::int64_t choice =
        PQgetisnull(row, 0, 1) ? -1 : postgres::ReadInt64(PQgetvalue(row, 0, 1));
    // A NULL index was read as -1 and fails here like one beyond the choices, before it can reach
    // a column that isn't the value's.
    if (choice < 0 || choice >= static_cast<std::int64_t>(shape.choices.size())) {
      throw Error("PostgreSQL: a window's row names no value column (" + std::to_string(choice) +
                  ")");
    }
    const RowShape::ValueChoice& chosen = shape.choices[static_cast<std::size_t>(choice)];
    // With three choices and the index 1 the value is in column 3, after the time, the index and
    // choice 0, and the quality is in column 5.
    sample.value = ReadField(chosen.form, row, 2 + static_cast<int>(choice));
    // The type is set for the row, since rows of one window may take different choices. Without
    // choices sample.type is left alone.
    sample.type = chosen.type;
    quality_column = 2 + static_cast<int>(shape.choices.size());
  }
  if (shape.has_quality) {
    // A NULL in the quality column stays an empty value; good quality is filled in only where the
    // shape has no quality column.
    sample.quality = ReadField(shape.quality, row, quality_column);
  } else {
    sample.quality = kGoodQuality;
  }
}

}  // namespace quorvel::tables
