// The tag history layout: the partitioned tables a widely used SCADA
// platform writes. sqlth_te lists the tags (id, tagpath, datatype, created
// and retired in ms since 1970 UTC), sqlth_partitions the data tables
// (pname, drvid, start_time, end_time in ms), and each data table holds
// samples (tagid, intvalue, floatvalue, stringvalue, datevalue,
// dataintegrity, t_stamp in ms).

#include <algorithm>
#include <limits>
#include <map>
#include <string>
#include <utility>

#include "historian/tables/table_catalog.h"
#include "historian/tables/table_layout.h"
#include "platform/error.h"
#include "text/ascii_case.h"
#include "time/timestamp.h"

namespace quorvel::tables {
namespace {

constexpr char kTagStatement[] = "quorvel_source_te";
constexpr char kPartitionsStatement[] = "quorvel_source_partitions";
constexpr std::int64_t kMicrosPerMilli = 1000;

// The value column of each datatype, and how it is read.
enum class Cast { kInt64, kFloat8, kText, kNone };
struct DataType {
  const char* column;
  Cast cast;  // how the column is selected
  ColumnForm form;
  ValueType type;
};
constexpr DataType kDataTypes[] = {
    {"intvalue", Cast::kInt64, ColumnForm::kInt8, ValueType::kInt64},
    {"floatvalue", Cast::kFloat8, ColumnForm::kFloat8, ValueType::kDouble},
    {"stringvalue", Cast::kText, ColumnForm::kText, ValueType::kText},
    // Read as UTC: the binary forms of both time stamp types count from
    // 2000-01-01, and no session time zone is applied to either.
    {"datevalue", Cast::kNone, ColumnForm::kInstant, ValueType::kDateTime},
};

// Whether a datatype's values are read by their stored classes, so that a
// value of another class (SQLite) comes as a misfit, not converted.
bool ReadByClass(const SqlSession& session, const DataType& data) {
  return data.cast != Cast::kNone && session.HoldsValuesOfAnyClass();
}

std::string SelectedValue(const SqlSession& session, const DataType& data) {
  if (ReadByClass(session, data)) {
    return session.StoredClass(data.column) + ", " + std::string(data.column);
  }
  switch (data.cast) {
    case Cast::kInt64:
      return session.AsInt64(data.column);
    case Cast::kFloat8:
      return session.AsFloat8(data.column);
    case Cast::kText:
      return session.AsText(data.column);
    case Cast::kNone:
      break;
  }
  return data.column;
}

class TagHistoryLayout final : public TableLayout {
 public:
  TagHistoryLayout(SqlSession& session, const SourceDescription& source) : source_(source) {
    const int line = source.driver_line;
    const auto table = [&](const char* name) {
      TableName table_name;
      table_name.schema = source.schema.name;
      table_name.table = name;
      table_name.line = source.schema.given() ? source.schema.line : line;
      return LookUpTable(session, source, table_name);
    };
    const CatalogTable te = table("sqlth_te");
    te_quoted_ = te.quoted;
    const CatalogTable partitions = table("sqlth_partitions");
    for (const char* column : {"id", "tagpath", "datatype", "created", "retired"}) {
      ColumnOf(source, te, DescribedName{column, line});
    }
    for (const char* column : {"pname", "drvid", "start_time", "end_time"}) {
      ColumnOf(source, partitions, DescribedName{column, line});
    }
    tag_sql_ = "SELECT " + session.AsInt64("id") + ", " + session.AsText("tagpath") + ", " +
               session.AsInt64("datatype") + ", " + session.AsInt64("created") + ", " +
               session.AsInt64("retired") + " FROM " + te.quoted + " WHERE " +
               session.Equal(session.AsciiLower("tagpath"), "$1") + " ORDER BY created, id";
    // The data tables that exist, in time order; a name is quoted here as
    // it is in the statements that read it.
    const std::string schema =
        source.schema.given() ? session.QuoteIdentifier(source.schema.name) + "." : "";
    partitions_sql_ = "SELECT " + session.AsText("pname") + ", " + session.AsInt64("start_time") +
                      ", " + session.AsInt64("end_time") + " FROM " + partitions.quoted +
                      " WHERE (" + session.AsInt64("$1") +
                      " IS NULL OR drvid = $1) ORDER BY start_time, pname";
    schema_prefix_ = schema;
  }

  void Prepare(SqlSession& session) override {
    const unsigned tag_types[] = {kTextTypeOid};
    session.Prepare(kTagStatement, tag_sql_, tag_types);
    const unsigned partition_types[] = {kInt8TypeOid};
    session.Prepare(kPartitionsStatement, partitions_sql_, partition_types);
  }

  FoundTag Find(SqlSession& session, std::string_view name) override {
    FoundTag tag;
    const std::string key = AsciiLowerCase(name);
    const SqlParam params[] = {SqlParam::Text(key)};
    const std::unique_ptr<SqlRows> found = session.RunPrepared(kTagStatement, params);
    const SqlRows& rows = *found;
    if (rows.rows() == 0) return tag;
    // The newest row gives the name and the type.
    const int newest = rows.rows() - 1;
    const std::int64_t datatype = rows.Int64(newest, 2);
    if (datatype < 0 || datatype >= static_cast<std::int64_t>(std::size(kDataTypes))) {
      throw Error(source_.Where(source_.driver_line) + ": the tag " +
                  std::string(rows.Text(newest, 1)) + " of sqlth_te has the datatype " +
                  std::to_string(datatype) +
                  ", which fits no value type; accepted: 0 integer, 1 float, 2 string, 3 date");
    }
    const DataType& data = kDataTypes[datatype];
    tag.presence = TagPresence::kHeld;
    tag.name = rows.Text(newest, 1);
    tag.type = data.type;
    tag.shape.time.form = ColumnForm::kInt8;
    tag.shape.time.unit_us = kMicrosPerMilli;
    tag.shape.value = data.form;
    tag.shape.value_by_class = ReadByClass(session, data);
    tag.shape.has_quality = true;
    tag.shape.quality = ColumnForm::kInt8;
    tag.keys.push_back(std::to_string(datatype));
    for (int row = 0; row < rows.rows(); ++row) {
      tag.keys.push_back(std::to_string(rows.Int64(row, 0)));
      tag.spans.push_back(rows.IsNull(row, 3) ? std::numeric_limits<std::int64_t>::min()
                                              : rows.Int64(row, 3));
      tag.spans.push_back(rows.IsNull(row, 4) ? std::numeric_limits<std::int64_t>::max()
                                              : rows.Int64(row, 4));
    }
    ReadPartitions(session);
    return tag;
  }

  std::vector<WindowStatement> Windows(SqlSession& session, const FoundTag& tag,
                                       const SampleRequest& request) override {
    const std::int64_t first_ms = -FloorDiv(-request.range.first_us, kMicrosPerMilli);
    const std::int64_t last_ms = FloorDiv(request.range.last_us, kMicrosPerMilli);
    const bool backward = request.direction == Direction::kBackward;
    const DataType& data = kDataTypes[std::stoul(tag.keys.front())];
    std::vector<WindowStatement> statements;
    for (const Partition& partition : partitions_) {
      if (partition.end_ms <= first_ms || partition.start_ms > last_ms) continue;
      for (std::size_t row = 0; row + 1 < tag.keys.size(); ++row) {
        // A row of sqlth_te holds the tag's samples from its created to its
        // retired.
        const std::int64_t created = tag.spans[2 * row];
        const std::int64_t retired = tag.spans[2 * row + 1];
        const std::int64_t from = std::max(first_ms, created);
        const std::int64_t to = std::min(
            last_ms, retired == std::numeric_limits<std::int64_t>::max() ? last_ms : retired - 1);
        if (from > to) continue;
        WindowStatement statement;
        std::optional<std::string> name = StatementFor(session, partition, data, backward);
        if (!name) return {};
        statement.statement = std::move(*name);
        statement.params.push_back(SqlParam::Int64(std::stoll(tag.keys[row + 1])));
        statement.params.push_back(SqlParam::Int64(from));
        statement.params.push_back(SqlParam::Int64(to));
        AddLimit(session, statement, request, true);
        statements.push_back(std::move(statement));
      }
    }
    if (backward) std::reverse(statements.begin(), statements.end());
    return statements;
  }

  std::vector<ListedTag> List(SqlSession& session) override {
    // The newest row of each name gives its spelling and type.
    const std::unique_ptr<SqlRows> rows = session.Run(
        "SELECT " + session.AsText("tagpath") + ", " + session.AsInt64("datatype") + " FROM " +
            te_quoted_ + " ORDER BY " + session.AsciiLower("tagpath") + ", created DESC, id DESC",
        {});
    std::vector<ListedTag> tags;
    std::string last_key;
    for (int row = 0; row < rows->rows(); ++row) {
      std::string key = AsciiLowerCase(rows->Text(row, 0));
      if (row > 0 && key == last_key) continue;
      last_key = std::move(key);
      const std::int64_t datatype = rows->Int64(row, 1);
      ListedTag tag{std::string(rows->Text(row, 0)), std::nullopt,
                    "datatype " + std::to_string(datatype)};
      if (datatype >= 0 && datatype < static_cast<std::int64_t>(std::size(kDataTypes))) {
        tag.type = kDataTypes[datatype].type;
      }
      tags.push_back(std::move(tag));
    }
    return tags;
  }

  // Each data table's floatvalue, where its type gives doubles.
  std::vector<std::string> DoubleColumns(SqlSession& session) override {
    ReadPartitions(session);
    std::vector<std::string> columns;
    for (const Partition& partition : partitions_) {
      TableName name;
      name.schema = source_.schema.name;
      name.table = partition.name;
      const CatalogTable table = LookUpTable(session, source_, name);
      for (const CatalogColumn& column : table.columns) {
        if (column.name == "floatvalue" && FormOf(column.type) == ColumnForm::kFloat8) {
          columns.push_back(table.written + "." + column.name);
        }
      }
    }
    return columns;
  }

  std::vector<std::string> IndexAdvice(SqlSession& session) override {
    ReadPartitions(session);
    std::vector<std::string> advice;
    for (const Partition& partition : partitions_) {
      TableName name;
      name.schema = source_.schema.name;
      name.table = partition.name;
      const CatalogTable table = LookUpTable(session, source_, name);
      const CatalogColumn& tag = ColumnOf(source_, table, DescribedName{"tagid", 0});
      const CatalogColumn& time = ColumnOf(source_, table, DescribedName{"t_stamp", 0});
      if (std::optional<std::string> line = tables::IndexAdvice(session, table, {&tag, &time})) {
        advice.push_back(std::move(*line));
      }
    }
    return advice;
  }

 private:
  struct Partition {
    std::string name;
    std::int64_t start_ms = 0;
    std::int64_t end_ms = 0;
    std::size_t index = 0;  // of its statements
  };

  // Partitions are read again with each tag, so that a run sees those its
  // platform has added since it began; names that no table has (dropped
  // by retention) are left out.
  void ReadPartitions(SqlSession& session) {
    const SqlParam params[] = {source_.driver ? SqlParam::Int64(*source_.driver)
                                              : SqlParam::Null()};
    const std::unique_ptr<SqlRows> found = session.RunPrepared(kPartitionsStatement, params);
    const SqlRows& rows = *found;
    partitions_.clear();
    for (int row = 0; row < rows.rows(); ++row) {
      Partition partition;
      partition.name = rows.Text(row, 0);
      partition.start_ms =
          rows.IsNull(row, 1) ? std::numeric_limits<std::int64_t>::min() : rows.Int64(row, 1);
      partition.end_ms =
          rows.IsNull(row, 2) ? std::numeric_limits<std::int64_t>::max() : rows.Int64(row, 2);
      const auto known = indices_.find(partition.name);
      if (known != indices_.end()) {
        partition.index = known->second;
      } else {
        TableName table;
        table.schema = source_.schema.name;
        table.table = partition.name;
        if (!session.FindTable(table)) continue;
        partition.index = indices_.size();
        indices_.emplace(partition.name, partition.index);
      }
      partitions_.push_back(std::move(partition));
    }
  }

  std::optional<std::string> StatementFor(SqlSession& session, const Partition& partition,
                                          const DataType& data, bool backward) {
    std::string name = "quorvel_source_th_" + std::to_string(partition.index) + "_" + data.column +
                       (backward ? "_backward" : "_forward");
    const std::string direction = backward ? " DESC" : " ASC";
    const std::string sql = "SELECT " + session.AsInt64("t_stamp") + ", " +
                            SelectedValue(session, data) + ", " + session.AsInt64("dataintegrity") +
                            " FROM " + schema_prefix_ + session.QuoteIdentifier(partition.name) +
                            " WHERE tagid = $1 AND t_stamp BETWEEN $2 AND $3 ORDER BY t_stamp" +
                            direction + " LIMIT $4";
    const unsigned types[] = {kInt8TypeOid, kInt8TypeOid, kInt8TypeOid, kInt8TypeOid};
    if (!prepared_.Ensure(session, name, sql, types)) return std::nullopt;
    return name;
  }

  const SourceDescription& source_;
  std::string te_quoted_;
  std::string tag_sql_;
  std::string partitions_sql_;
  std::string schema_prefix_;
  std::vector<Partition> partitions_;
  std::map<std::string, std::size_t> indices_;
  PreparedOnce prepared_;
};

}  // namespace

std::unique_ptr<TableLayout> MakeTagHistoryLayout(SqlSession& session,
                                                  const SourceDescription& source) {
  return std::make_unique<TagHistoryLayout>(session, source);
}

}  // namespace quorvel::tables
