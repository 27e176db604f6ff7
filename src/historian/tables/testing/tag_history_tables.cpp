#include "src/historian/tables/testing/tag_history_tables.h"

#include <iterator>
#include <limits>
#include <stdexcept>
#include <utility>

#include "src/historian/tables/testing/plant_sql.h"

namespace quorvel::test_support {
namespace {

constexpr std::int64_t kFirstMs = -62'135'596'800'000;  // year 1
constexpr std::int64_t kSplitMs = 1'518'609'600'000;    // 2018-02-14 12:00
constexpr std::int64_t kLastMs = 253'402'300'800'000;   // year 10000
constexpr char kEarly[] = "sqlt_data_1_early";
constexpr char kLate[] = "sqlt_data_1_late";
constexpr const char* kColumns[] = {"intvalue", "floatvalue", "stringvalue", "datevalue"};
constexpr ValueType kTypes[] = {ValueType::kInt64, ValueType::kDouble, ValueType::kText,
                                ValueType::kDateTime};

}  // namespace

std::optional<int> TagHistoryTables::DatatypeOf(ValueType type) {
  for (std::size_t i = 0; i < std::size(kTypes); ++i) {
    if (kTypes[i] == type) return static_cast<int>(i);
  }
  return std::nullopt;
}

bool TagHistoryTables::Holds(const StoredQuality& quality) {
  const auto* number = std::get_if<std::int64_t>(&quality);
  return number != nullptr && *number >= std::numeric_limits<std::int32_t>::min() &&
         *number <= std::numeric_limits<std::int32_t>::max();
}

std::int64_t TagHistoryTables::AddTag(std::string_view name, ValueType type) {
  const std::optional<int> datatype = DatatypeOf(type);
  if (!datatype) throw std::invalid_argument("the tag history layout has no tags of this type");
  tags_.push_back({std::string(name), *datatype});
  return static_cast<std::int64_t>(tags_.size());
}

void TagHistoryTables::AddSample(std::int64_t tag_id, std::int64_t utc_us, const StoredValue& value,
                                 const StoredQuality& quality) {
  const int datatype = tags_[static_cast<std::size_t>(tag_id - 1)].datatype;
  const std::int64_t t_ms = utc_us / kTimeStepUs;
  const std::int64_t kept = quality == StoredQuality(quorvel::kGoodQuality)
                                ? kGoodQuality
                                : std::get<std::int64_t>(quality);
  rows_ += std::string("INSERT INTO ") + (t_ms < kSplitMs ? kEarly : kLate) +
           " (tagid, dataintegrity, t_stamp, " + kColumns[datatype] + ") VALUES (" +
           std::to_string(tag_id) + ", " + std::to_string(kept) + ", " + std::to_string(t_ms) +
           ", " + dialect_.literal(value, kTypes[datatype]) + ");\n";
}

std::string TagHistoryTables::Sql() const {
  std::string sql =
      "CREATE TABLE sqlth_te (id INTEGER PRIMARY KEY, tagpath VARCHAR(255), scid INTEGER, "
      "datatype INTEGER, querymode INTEGER, created BIGINT, retired BIGINT);\n"
      "CREATE TABLE sqlth_partitions (pname VARCHAR(255), drvid INTEGER, start_time BIGINT, "
      "end_time BIGINT, blocksize INTEGER, flags INTEGER);\n"
      "CREATE TABLE sqlth_scinfo (id INTEGER PRIMARY KEY, scname VARCHAR(255), drvid INTEGER);\n"
      "CREATE TABLE sqlth_drv (id INTEGER PRIMARY KEY, name VARCHAR(255), provider "
      "VARCHAR(255));\n"
      "INSERT INTO sqlth_scinfo VALUES (1, 'default historical', 1);\n"
      "INSERT INTO sqlth_drv VALUES (1, 'gateway', 'default');\n"
      "INSERT INTO sqlth_partitions VALUES ('" +
      std::string(kEarly) + "', 1, " + std::to_string(kFirstMs) + ", " + std::to_string(kSplitMs) +
      ", 86400000, 0), ('" + kLate + "', 1, " + std::to_string(kSplitMs) + ", " +
      std::to_string(kLastMs) + ", 86400000, 0);\n";
  for (std::size_t i = 0; i < tags_.size(); ++i) {
    sql += "INSERT INTO sqlth_te VALUES (" + std::to_string(i + 1) + ", " + SqlText(tags_[i].name) +
           ", 1, " + std::to_string(tags_[i].datatype) + ", 3, " + std::to_string(kFirstMs) +
           ", NULL);\n";
  }
  for (const char* table : {kEarly, kLate}) {
    sql += std::string("CREATE TABLE ") + table + " (tagid INTEGER, intvalue BIGINT, floatvalue " +
           std::string(dialect_.double_type) + ", stringvalue " + std::string(dialect_.text_type) +
           ", datevalue " + std::string(dialect_.date_type) +
           ", dataintegrity INTEGER, t_stamp BIGINT, PRIMARY KEY (tagid, t_stamp));\n";
  }
  return sql + rows_;
}

}  // namespace quorvel::test_support
