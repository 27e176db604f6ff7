// The tag history layout: the partitioned tables a widely used SCADA
// platform writes. sqlth_te lists the tags (id, tagpath, scid, datatype,
// created and retired in ms since 1970 UTC), sqlth_scinfo the scan classes
// (id, drvid), sqlth_drv the drivers (id, name, provider: the tag
// provider), sqlth_partitions the data tables (pname, drvid, start_time,
// end_time in ms, flags), and each data table holds samples (tagid,
// intvalue, floatvalue, stringvalue, datevalue, dataintegrity, t_stamp in
// ms). A path may have several sqlth_te rows (retired and added again, its
// type changed), each holding its samples from its created to its retired
// in the column of its own datatype.

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "src/historian/tables/layouts/table_layout.h"
#include "src/historian/tables/table_catalog.h"
#include "src/platform/error.h"
#include "src/text/ascii_case.h"
#include "src/time/timestamp.h"
#include "src/time/utc_time.h"

namespace quorvel::tables {
namespace {

constexpr char kTagStatement[] = "quorvel_source_te";
constexpr char kPartitionsStatement[] = "quorvel_source_partitions";
constexpr char kDriversStatement[] = "quorvel_source_drivers";
constexpr std::int64_t kMicrosPerMilli = 1000;
constexpr std::int64_t kNoTime = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kEndOfTime = std::numeric_limits<std::int64_t>::max();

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

bool IsDataType(std::int64_t datatype) {
  return datatype >= 0 && datatype < static_cast<std::int64_t>(std::size(kDataTypes));
}

// Whether a datatype's values are read by their stored classes, so that a
// value of another class (SQLite) comes as a misfit, not converted.
bool ReadByClass(const SqlSession& session, const DataType& data) {
  return data.cast != Cast::kNone && session.HoldsValuesOfAnyClass();
}

// `expression` (the datatype's column, or NULL) as a window selects it,
// named `name` (its class before it as `name`_c when read by its class).
std::string SelectedValue(const SqlSession& session, const DataType& data,
                          const std::string& expression, const std::string& name) {
  if (ReadByClass(session, data)) {
    return session.StoredClass(expression) + " AS " + name + "_c, " + expression + " AS " + name;
  }
  switch (data.cast) {
    case Cast::kInt64:
      return session.AsInt64(expression) + " AS " + name;
    case Cast::kFloat8:
      return session.AsFloat8(expression) + " AS " + name;
    case Cast::kText:
      return session.AsText(expression) + " AS " + name;
    case Cast::kNone:
      break;
  }
  return expression + " AS " + name;
}

// The one place where a tag's path meets sqlth_te.tagpath: `column` equal
// to the parameter `param`, which holds the path in ASCII lower case.
std::string TagPathMatches(const SqlSession& session, std::string_view column,
                           std::string_view param) {
  return session.Equal(session.AsciiLower(column), param);
}

// A tag's name as a query writes it: `[PROVIDER]PATH`, or a path alone.
struct TagName {
  std::optional<std::string> provider;
  std::string path;
};

TagName SplitProvider(std::string_view name) {
  TagName split;
  const std::size_t close = name.find(']');
  if (name.starts_with('[') && close != std::string_view::npos) {
    split.provider = std::string(name.substr(1, close - 1));
    split.path = std::string(name.substr(close + 1));
  } else {
    split.path = std::string(name);
  }
  return split;
}

// A row of sqlth_te as a lookup finds it, with what its scan class tells.
struct TagRow {
  std::int64_t id = 0;
  std::string path;
  std::int64_t datatype = 0;
  std::int64_t created = kNoTime;
  std::int64_t retired = kEndOfTime;
  std::optional<std::string> provider;  // nullopt: none known
  std::optional<std::int64_t> driver;   // sqlth_scinfo.drvid
  std::string driver_name;              // sqlth_drv.name
};

// A provider that holds a path: its name and driver.
struct Holder {
  std::string provider;
  std::optional<std::int64_t> driver;
  std::string driver_name;
  friend bool operator==(const Holder& a, const Holder& b) {
    return EqualsIgnoringAsciiCase(a.provider, b.provider) && a.driver == b.driver;
  }
};

class TagHistoryLayout final : public TableLayout {
 public:
  TagHistoryLayout(SqlSession& session, const SourceDescription& source) : source_(source) {
    const int line = source.driver_line;
    const auto name = [&](const char* table) {
      TableName table_name;
      table_name.schema = source.schema.name;
      table_name.table = table;
      table_name.line = source.schema.given() ? source.schema.line : line;
      return table_name;
    };
    const CatalogTable te = LookUpTable(session, source, name("sqlth_te"));
    const CatalogTable partitions = LookUpTable(session, source, name("sqlth_partitions"));
    for (const char* column : {"id", "tagpath", "datatype", "created", "retired"}) {
      ColumnOf(source, te, DescribedName{column, line});
    }
    for (const char* column : {"pname", "drvid", "start_time", "end_time"}) {
      ColumnOf(source, partitions, DescribedName{column, line});
    }
    // The providers, where the gateway keeps them: sqlth_te.scid ->
    // sqlth_scinfo.drvid -> sqlth_drv.provider.
    const std::optional<CatalogTable> scinfo = session.FindTable(name("sqlth_scinfo"));
    const std::optional<CatalogTable> drivers = session.FindTable(name("sqlth_drv"));
    has_providers_ = scinfo && drivers && HasColumn(te, "scid");
    if (has_providers_) {
      for (const char* column : {"id", "drvid"}) {
        ColumnOf(source, *scinfo, DescribedName{column, line});
      }
      for (const char* column : {"id", "name", "provider"}) {
        ColumnOf(source, *drivers, DescribedName{column, line});
      }
      tag_sql_ = "SELECT " + session.AsInt64("te.id") + ", " + session.AsText("te.tagpath") + ", " +
                 session.AsInt64("te.datatype") + ", " + session.AsInt64("te.created") + ", " +
                 session.AsInt64("te.retired") + ", " + session.AsText("drv.provider") + ", " +
                 session.AsInt64("sc.drvid") + ", " + session.AsText("drv.name") + " FROM " +
                 te.quoted + " te LEFT JOIN " + scinfo->quoted +
                 " sc ON sc.id = te.scid LEFT JOIN " + drivers->quoted +
                 " drv ON drv.id = sc.drvid";
      list_sql_ = tag_sql_ + " ORDER BY te.created, te.id";
      tag_sql_ +=
          " WHERE " + TagPathMatches(session, "te.tagpath", "$1") + " ORDER BY te.created, te.id";
      drivers_sql_ = "SELECT " + session.AsInt64("id") + " FROM " + drivers->quoted + " WHERE (" +
                     session.AsInt64("$1") + " IS NULL OR id = $1) ORDER BY id";
    } else {
      tag_sql_ = "SELECT " + session.AsInt64("id") + ", " + session.AsText("tagpath") + ", " +
                 session.AsInt64("datatype") + ", " + session.AsInt64("created") + ", " +
                 session.AsInt64("retired") + ", " + session.AsText("NULL") + ", " +
                 session.AsInt64("NULL") + ", " + session.AsText("NULL") + " FROM " + te.quoted;
      list_sql_ = tag_sql_ + " ORDER BY created, id";
      tag_sql_ += " WHERE " + TagPathMatches(session, "tagpath", "$1") + " ORDER BY created, id";
    }
    // The data tables that exist, in time order; a name is quoted here as
    // it is in the statements that read it. Pre-processed partitions (a
    // flags value other than 0) hold summaries, no raw samples.
    const std::string schema =
        source.schema.given() ? session.QuoteIdentifier(source.schema.name) + "." : "";
    const std::string flags =
        HasColumn(partitions, "flags") ? session.AsInt64("flags") : session.AsInt64("NULL");
    partitions_sql_ = "SELECT " + session.AsText("pname") + ", " + session.AsInt64("start_time") +
                      ", " + session.AsInt64("end_time") + ", " + flags + " FROM " +
                      partitions.quoted + " WHERE (" + session.AsInt64("$1") +
                      " IS NULL OR drvid = $1) ORDER BY start_time, pname";
    schema_prefix_ = schema;
  }

  void Prepare(SqlSession& session) override {
    const unsigned tag_types[] = {kTextTypeOid};
    session.Prepare(kTagStatement, tag_sql_, tag_types);
    const unsigned driver_types[] = {kInt8TypeOid};
    session.Prepare(kPartitionsStatement, partitions_sql_, driver_types);
    if (has_providers_) session.Prepare(kDriversStatement, drivers_sql_, driver_types);
  }

  FoundTag Find(SqlSession& session, std::string_view name) override {
    FoundTag tag;
    TagName written = SplitProvider(name);
    if (!written.provider && source_.provider.given()) written.provider = source_.provider.name;
    std::vector<TagRow> rows = TagRows(session, written);
    if (rows.empty()) return tag;
    const std::vector<Holder> holders = HoldersOf(rows);
    if (holders.size() > 1) {
      tag.note = AmbiguityWarning(written.path, holders);
      return tag;
    }
    for (const TagRow& row : rows) {
      if (!IsDataType(row.datatype)) {
        throw Error(source_.Where(source_.driver_line) + ": the tag " + row.path +
                    " of sqlth_te has the datatype " + std::to_string(row.datatype) +
                    ", which fits no value type; accepted: 0 integer, 1 float, 2 string, 3 date");
      }
    }
    // The newest row gives the name and the type.
    const TagRow& newest = rows.back();
    const DataType& data = kDataTypes[newest.datatype];
    tag.presence = TagPresence::kHeld;
    tag.name = newest.path;
    tag.type = data.type;
    tag.shape.time.form = ColumnForm::kInt8;
    tag.shape.time.unit_us = kMicrosPerMilli;
    tag.shape.value = data.form;
    tag.shape.value_by_class = ReadByClass(session, data);
    tag.shape.has_quality = true;
    tag.shape.quality = ColumnForm::kInt8;
    // Rows of several datatypes: each sample in the column of its row's.
    std::vector<std::int64_t> datatypes;
    for (const TagRow& row : rows) {
      if (std::find(datatypes.begin(), datatypes.end(), row.datatype) == datatypes.end()) {
        datatypes.push_back(row.datatype);
      }
    }
    if (datatypes.size() > 1) {
      for (const std::int64_t datatype : datatypes) {
        const DataType& choice = kDataTypes[datatype];
        tag.shape.choices.push_back({choice.form, ReadByClass(session, choice), choice.type});
      }
    }
    for (const TagRow& row : rows) {
      tag.keys.push_back(std::to_string(row.id));
      tag.spans.push_back(row.created);
      tag.spans.push_back(row.retired);
      tag.spans.push_back(row.datatype);
    }
    ReadPartitions(session);
    return tag;
  }

  std::vector<WindowStatement> Windows(SqlSession& session, const FoundTag& tag,
                                       const SampleRequest& request) override {
    const std::int64_t first_ms = -FloorDiv(-request.range.first_us, kMicrosPerMilli);
    const std::int64_t last_ms = FloorDiv(request.range.last_us, kMicrosPerMilli);
    const bool backward = request.direction == Direction::kBackward;
    WindowStatement statement;
    std::vector<Branch> branches;
    for (std::size_t position = 0; position < partitions_.size(); ++position) {
      const Partition& partition = partitions_[position];
      if (partition.end_ms <= first_ms || partition.start_ms > last_ms) continue;
      for (std::size_t row = 0; row < tag.keys.size(); ++row) {
        // A row of sqlth_te holds the tag's samples from its created to its
        // retired.
        const std::int64_t created = tag.spans[3 * row];
        const std::int64_t retired = tag.spans[3 * row + 1];
        const std::int64_t to = retired == kEndOfTime ? kEndOfTime : retired - 1;
        if (std::max(first_ms, created) > std::min(last_ms, to)) continue;
        // Nor one whose span the partition does not cover.
        if (created >= partition.end_ms || to < partition.start_ms) continue;
        branches.push_back(Branch{position, row});
      }
    }
    if (branches.empty()) return {};
    // The rows' own parameters: id, created, retired; then the window's.
    std::map<std::size_t, int> row_params;
    for (const Branch& branch : branches) {
      if (row_params.contains(branch.row)) continue;
      row_params.emplace(branch.row, static_cast<int>(statement.params.size()) + 1);
      const std::int64_t retired = tag.spans[3 * branch.row + 1];
      statement.params.push_back(SqlParam::Int64(std::stoll(tag.keys[branch.row])));
      statement.params.push_back(SqlParam::Int64(tag.spans[3 * branch.row]));
      statement.params.push_back(SqlParam::Int64(retired == kEndOfTime ? kEndOfTime : retired - 1));
    }
    const int window_param = static_cast<int>(statement.params.size()) + 1;
    statement.params.push_back(SqlParam::Int64(first_ms));
    statement.params.push_back(SqlParam::Int64(last_ms));
    AddLimit(session, statement, request, true);
    const std::string sql = WindowSql(session, tag, branches, row_params, window_param, backward);
    std::optional<std::string> name = StatementFor(session, sql, statement.params.size());
    if (!name) return {};
    statement.statement = std::move(*name);
    std::vector<WindowStatement> statements;
    statements.push_back(std::move(statement));
    return statements;
  }

  // A path is listed once for each provider that holds it, as
  // [PROVIDER]PATH when several do; the newest row gives its spelling and
  // type, and a type changed is shown with the times it changed.
  std::vector<ListedTag> List(SqlSession& session) override {
    const std::unique_ptr<SqlRows> rows = session.Run(list_sql_, {});
    // By path and provider, ASCII case ignored, oldest row first.
    std::map<std::string, std::map<std::string, std::vector<TagRow>>> paths;
    for (int row = 0; row < rows->rows(); ++row) {
      TagRow tag_row = RowOf(*rows, row);
      if (source_.driver && tag_row.driver && *tag_row.driver != *source_.driver) continue;
      const std::string provider = AsciiLowerCase(tag_row.provider.value_or(""));
      paths[AsciiLowerCase(tag_row.path)][provider].push_back(std::move(tag_row));
    }
    std::vector<ListedTag> tags;
    for (const auto& [path, providers] : paths) {
      for (const auto& [provider, held] : providers) {
        const TagRow& newest = held.back();
        ListedTag tag{newest.path, std::nullopt, "datatype " + std::to_string(newest.datatype), {}};
        if (providers.size() > 1 && !provider.empty()) {
          tag.name = "[" + newest.provider.value_or("") + "]" + tag.name;
        }
        if (IsDataType(newest.datatype)) tag.type = kDataTypes[newest.datatype].type;
        tag.type_history = TypeHistory(held);
        tags.push_back(std::move(tag));
      }
    }
    std::sort(tags.begin(), tags.end(),
              [](const ListedTag& a, const ListedTag& b) { return a.name < b.name; });
    return tags;
  }

  // "int64 to 2024-03-10T12:00:00Z, then double": the types of a path's
  // rows in time order, each up to the retired of its last row; empty for
  // one type (or a datatype that fits none, which the lookup names).
  static std::string TypeHistory(const std::vector<TagRow>& rows) {
    std::string history;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (!IsDataType(rows[i].datatype)) return {};
      const bool last_of_type = i + 1 == rows.size() || rows[i + 1].datatype != rows[i].datatype;
      if (!last_of_type) continue;
      if (!history.empty()) history += ", then ";
      history += ValueTypeName(kDataTypes[rows[i].datatype].type);
      if (i + 1 < rows.size()) {
        history += " to " + (rows[i].retired == kEndOfTime
                                 ? std::string("now")
                                 : FormatIsoTime(rows[i].retired * kMicrosPerMilli));
      }
    }
    return history.find(", then ") == std::string::npos ? std::string() : history;
  }

  // Each data table's floatvalue, where its type gives doubles.
  std::vector<std::string> DoubleColumns(SqlSession& session) override {
    ReadPartitions(session);
    std::vector<std::string> columns;
    for (const Partition& partition : partitions_) {
      const CatalogTable table = PartitionTable(session, partition);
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
      const CatalogTable table = PartitionTable(session, partition);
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
    std::size_t index = 0;  // of its table, for the statements' names
  };

  // The catalog's entry of a partition's data table, in the source's schema.
  CatalogTable PartitionTable(SqlSession& session, const Partition& partition) {
    TableName name;
    name.schema = source_.schema.name;
    name.table = partition.name;
    return LookUpTable(session, source_, name);
  }

  // A data table and a row of sqlth_te that a window reads together.
  struct Branch {
    std::size_t partition;  // in partitions_
    std::size_t row;        // in the tag's keys
  };

  static bool HasColumn(const CatalogTable& table, std::string_view column) {
    return std::any_of(table.columns.begin(), table.columns.end(),
                       [&](const CatalogColumn& candidate) { return candidate.name == column; });
  }

  // A row of the lookup's (or the listing's) columns: id, tagpath,
  // datatype, created, retired, provider, drvid, driver name.
  static TagRow RowOf(const SqlRows& rows, int row) {
    TagRow tag_row;
    tag_row.id = rows.Int64(row, 0);
    tag_row.path = rows.Text(row, 1);
    tag_row.datatype = rows.Int64(row, 2);
    if (!rows.IsNull(row, 3)) tag_row.created = rows.Int64(row, 3);
    if (!rows.IsNull(row, 4)) tag_row.retired = rows.Int64(row, 4);
    if (!rows.IsNull(row, 5)) tag_row.provider = std::string(rows.Text(row, 5));
    if (!rows.IsNull(row, 6)) tag_row.driver = rows.Int64(row, 6);
    if (!rows.IsNull(row, 7)) tag_row.driver_name = rows.Text(row, 7);
    return tag_row;
  }

  // The rows of sqlth_te of the path, of the provider when one is given
  // (ASCII case ignored) and of the description's driver, oldest first.
  std::vector<TagRow> TagRows(SqlSession& session, const TagName& name) {
    const std::string key = AsciiLowerCase(name.path);
    const SqlParam params[] = {SqlParam::Text(key)};
    const std::unique_ptr<SqlRows> found = session.RunPrepared(kTagStatement, params);
    const SqlRows& rows = *found;
    std::vector<TagRow> kept;
    for (int row = 0; row < rows.rows(); ++row) {
      TagRow tag_row = RowOf(rows, row);
      if (name.provider &&
          !(tag_row.provider && EqualsIgnoringAsciiCase(*tag_row.provider, *name.provider))) {
        continue;
      }
      if (source_.driver && tag_row.driver && *tag_row.driver != *source_.driver) continue;
      kept.push_back(std::move(tag_row));
    }
    return kept;
  }

  // The providers (and drivers) that hold the rows, in the order of
  // their names and then their drivers.
  static std::vector<Holder> HoldersOf(const std::vector<TagRow>& rows) {
    std::vector<Holder> holders;
    for (const TagRow& row : rows) {
      Holder holder{row.provider.value_or(""), row.driver, row.driver_name};
      if (std::find(holders.begin(), holders.end(), holder) == holders.end()) {
        holders.push_back(std::move(holder));
      }
    }
    std::sort(holders.begin(), holders.end(), [](const Holder& a, const Holder& b) {
      const std::string left = AsciiLowerCase(a.provider);
      const std::string right = AsciiLowerCase(b.provider);
      if (left != right) return left < right;
      return a.driver < b.driver;
    });
    return holders;
  }

  // The WARN of a path that several providers (or one provider's name
  // under several drivers) hold: the providers, a provider's name with its
  // driver's where the name alone does not tell them apart.
  std::string AmbiguityWarning(const std::string& path, const std::vector<Holder>& holders) const {
    std::string names;
    bool one_name = true;
    for (const Holder& holder : holders) {
      const bool shared = std::count_if(holders.begin(), holders.end(), [&](const Holder& other) {
                            return EqualsIgnoringAsciiCase(other.provider, holder.provider);
                          }) > 1;
      if (!names.empty()) names += ", ";
      // A row whose scan class names no driver has no provider to write.
      names += holder.provider.empty() ? "(no provider)" : holder.provider;
      if (shared) names += " (" + holder.driver_name + ")";
      one_name = one_name && EqualsIgnoringAsciiCase(holder.provider, holders.front().provider);
    }
    // The first that has a name, for the advice (an unknown one sorts first).
    const Holder& first =
        holders.size() > 1 && holders.front().provider.empty() ? holders[1] : holders.front();
    std::string text = "tag " + path + " is held by providers " + names + ": ";
    if (one_name) {
      // Only a driver tells them apart.
      return text + "set driver = " + std::to_string(first.driver.value_or(0)) +
             " in [Samples] of " + source_.file;
    }
    return text + "write it as [" + first.provider + "]" + path +
           ", or set provider = " + first.provider + " in [Samples] of " + source_.file;
  }

  // Partitions are read again with each tag, so that a run sees those its
  // platform has added since it began; names that no table has (dropped
  // by retention), a name listed again (by another driver, or left behind)
  // and pre-processed partitions are left out. An unpartitioned table
  // (sqlth_N_data of driver N) that no partition lists comes last.
  void ReadPartitions(SqlSession& session) {
    const SqlParam params[] = {source_.driver ? SqlParam::Int64(*source_.driver)
                                              : SqlParam::Null()};
    const std::unique_ptr<SqlRows> found = session.RunPrepared(kPartitionsStatement, params);
    const SqlRows& rows = *found;
    partitions_.clear();
    for (int row = 0; row < rows.rows(); ++row) {
      if (!rows.IsNull(row, 3) && rows.Int64(row, 3) != 0) continue;
      Partition partition;
      partition.name = rows.Text(row, 0);
      partition.start_ms = rows.IsNull(row, 1) ? kNoTime : rows.Int64(row, 1);
      partition.end_ms = rows.IsNull(row, 2) ? kEndOfTime : rows.Int64(row, 2);
      AddPartition(session, std::move(partition));
    }
    // The reference names the table sqlth_1_data; a gateway of another
    // driver may name it by its own. Rows are chosen by tagid, so a table
    // that holds other drivers' tags adds nothing to a tag.
    std::vector<std::int64_t> unpartitioned = DriverIds(session);
    unpartitioned.insert(unpartitioned.begin(), 1);
    for (const std::int64_t driver : unpartitioned) {
      Partition table;
      table.name = "sqlth_" + std::to_string(driver) + "_data";
      // A gateway turns partitioning off once, not while a run reads: a
      // name without a table is not asked for again with every tag.
      if (unpartitioned_missing_.contains(table.name)) continue;
      table.start_ms = kNoTime;
      table.end_ms = kEndOfTime;
      std::string name = table.name;
      if (!AddPartition(session, std::move(table))) unpartitioned_missing_.insert(std::move(name));
    }
  }

  // The drivers whose unpartitioned table may hold samples: those of
  // sqlth_drv (the description's only, when it names one), else 1.
  std::vector<std::int64_t> DriverIds(SqlSession& session) {
    if (!has_providers_) return {source_.driver.value_or(1)};
    const SqlParam params[] = {source_.driver ? SqlParam::Int64(*source_.driver)
                                              : SqlParam::Null()};
    const std::unique_ptr<SqlRows> rows = session.RunPrepared(kDriversStatement, params);
    std::vector<std::int64_t> ids;
    for (int row = 0; row < rows->rows(); ++row) ids.push_back(rows->Int64(row, 0));
    return ids;
  }

  // Adds a data table that exists and is not listed yet; false when no
  // table has its name.
  bool AddPartition(SqlSession& session, Partition partition) {
    for (const Partition& listed : partitions_) {
      if (listed.name == partition.name) return true;
    }
    const auto known = indices_.find(partition.name);
    if (known != indices_.end()) {
      partition.index = known->second;
    } else {
      TableName table;
      table.schema = source_.schema.name;
      table.table = partition.name;
      if (!session.FindTable(table)) return false;
      partition.index = indices_.size();
      indices_.emplace(partition.name, partition.index);
    }
    partitions_.push_back(std::move(partition));
    return true;
  }

  // One statement for the whole window: every branch's rows in one order,
  // by time, then sqlth_te.id, then the partition's place.
  std::string WindowSql(const SqlSession& session, const FoundTag& tag,
                        const std::vector<Branch>& branches,
                        const std::map<std::size_t, int>& row_params, int window_param,
                        bool backward) const {
    const auto param = [](int number) { return "$" + std::to_string(number); };
    // The datatype of each value column: the tag's choices, or its one.
    std::vector<std::int64_t> slots;
    for (const RowShape::ValueChoice& choice : tag.shape.choices) {
      slots.push_back(DatatypeOf(choice.type));
    }
    if (slots.empty()) slots.push_back(tag.spans[2]);
    std::string columns = "qv_t";
    if (slots.size() > 1) columns += ", qv_k";
    for (std::size_t slot = 0; slot < slots.size(); ++slot) {
      const std::string name = "qv_v" + std::to_string(slot);
      if (ReadByClass(session, kDataTypes[slots[slot]])) columns += ", " + name + "_c";
      columns += ", " + name;
    }
    columns += ", qv_q";
    std::string union_sql;
    for (const Branch& branch : branches) {
      const std::int64_t datatype = tag.spans[3 * branch.row + 2];
      std::string select = "SELECT " + session.AsInt64("t_stamp") + " AS qv_t";
      for (std::size_t slot = 0; slot < slots.size(); ++slot) {
        if (slots[slot] != datatype) continue;
        if (slots.size() > 1) select += ", " + session.AsInt64(std::to_string(slot)) + " AS qv_k";
      }
      for (std::size_t slot = 0; slot < slots.size(); ++slot) {
        const DataType& data = kDataTypes[slots[slot]];
        select +=
            ", " + SelectedValue(session, data, slots[slot] == datatype ? data.column : "NULL",
                                 "qv_v" + std::to_string(slot));
      }
      const int row = row_params.at(branch.row);
      const Partition& partition = partitions_[branch.partition];
      select += ", " + session.AsInt64("dataintegrity") + " AS qv_q, " + session.AsInt64("tagid") +
                " AS qv_r, " + session.AsInt64(std::to_string(branch.partition)) +
                " AS qv_p FROM " + schema_prefix_ + session.QuoteIdentifier(partition.name) +
                " WHERE tagid = " + param(row) + " AND t_stamp BETWEEN " + param(row + 1) +
                " AND " + param(row + 2) + " AND t_stamp BETWEEN " + param(window_param) + " AND " +
                param(window_param + 1);
      if (!union_sql.empty()) union_sql += " UNION ALL ";
      union_sql += select;
    }
    const std::string direction = backward ? " DESC" : " ASC";
    return "SELECT " + columns + " FROM (" + union_sql + ") qv_w ORDER BY qv_t" + direction +
           ", qv_r" + direction + ", qv_p" + direction + " LIMIT " + param(window_param + 2);
  }

  static std::int64_t DatatypeOf(ValueType type) {
    for (std::size_t datatype = 0; datatype < std::size(kDataTypes); ++datatype) {
      if (kDataTypes[datatype].type == type) return static_cast<std::int64_t>(datatype);
    }
    return 0;
  }

  // The prepared statement of a window's text: one name for each text.
  std::optional<std::string> StatementFor(SqlSession& session, const std::string& sql,
                                          std::size_t params) {
    auto [named, added] = statement_names_.emplace(
        sql, "quorvel_source_th_" + std::to_string(statement_names_.size()));
    static_cast<void>(added);
    const std::vector<unsigned> types(params, kInt8TypeOid);
    if (!prepared_.Ensure(session, named->second, sql, types)) return std::nullopt;
    return named->second;
  }

  const SourceDescription& source_;
  bool has_providers_ = false;
  std::string tag_sql_;
  std::string list_sql_;
  std::string partitions_sql_;
  std::string drivers_sql_;
  std::string schema_prefix_;
  std::vector<Partition> partitions_;
  std::map<std::string, std::size_t> indices_;
  std::set<std::string> unpartitioned_missing_;
  std::map<std::string, std::string> statement_names_;
  PreparedOnce prepared_;
};

}  // namespace

std::unique_ptr<TableLayout> MakeTagHistoryLayout(SqlSession& session,
                                                  const SourceDescription& source) {
  return std::make_unique<TagHistoryLayout>(session, source);
}

}  // namespace quorvel::tables
