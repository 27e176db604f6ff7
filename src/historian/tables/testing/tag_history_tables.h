#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/historian/backend/archive_format.h"

namespace quorvel::test_support {

// The tag-history tables a store of that layout writes, as the SCADA
// platform writes them: sqlth_te (every tag of the provider default,
// through sqlth_scinfo and sqlth_drv), sqlth_partitions and two data tables
// (sqlt_data_1_early, sqlt_data_1_late) split at 2018-02-14 12:00 UTC, so
// that a window of that day reads both. Times go in milliseconds, integers
// all as int64 (datatype 0), reals as double (1), texts (2) and date-times
// (3) each in their own column, qualities as numbers (192 good).
class TagHistoryTables {
 public:
  // How an engine writes them: the SQL types of the columns that differ
  // between engines, and a value as a literal of a column of `type`.
  struct Dialect {
    std::string_view double_type;
    std::string_view text_type;
    std::string_view date_type;
    std::function<std::string(const StoredValue&, ValueType)> literal;
  };

  static constexpr std::int64_t kTimeStepUs = 1000;
  static constexpr std::int64_t kGoodQuality = 192;

  explicit TagHistoryTables(Dialect dialect) : dialect_(std::move(dialect)) {}

  // The datatype of tags of `type`; nullopt for a type the layout has none of.
  static std::optional<int> DatatypeOf(ValueType type);
  // Whether the dataintegrity column holds such a quality.
  static bool Holds(const StoredQuality& quality);

  // A tag, its id from 1; throws std::invalid_argument for a type the
  // layout has none of.
  std::int64_t AddTag(std::string_view name, ValueType type);
  // A sample, its time cut to the millisecond; the archive's good quality
  // ("Good NonSpecific") goes as 192.
  void AddSample(std::int64_t tag_id, std::int64_t utc_us, const StoredValue& value,
                 const StoredQuality& quality);
  // The statements that make and fill the tables.
  std::string Sql() const;

 private:
  struct Tag {
    std::string name;
    int datatype;
  };
  Dialect dialect_;
  std::vector<Tag> tags_;
  std::string rows_;
};

}  // namespace quorvel::test_support
