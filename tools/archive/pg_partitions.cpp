#include "tools/archive/pg_partitions.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>
#include <optional>

#include "time/timestamp.h"
#include "tools/archive/utc_time.h"

namespace quorvel {
namespace {

constexpr std::int64_t kMinTime = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMaxTime = std::numeric_limits<std::int64_t>::max();

// One bound value of "FROM (...)" or "TO (...)": a number, quoted or not,
// or MINVALUE / MAXVALUE.
std::optional<std::int64_t> BoundValue(std::string_view text, std::string_view after) {
  const std::size_t at = text.find(after);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(at + after.size());
  const std::size_t close = rest.find(')');
  if (close == std::string_view::npos) return std::nullopt;
  rest = rest.substr(0, close);
  if (rest == "MINVALUE") return kMinTime;
  if (rest == "MAXVALUE") return kMaxTime;
  if (rest.size() >= 2 && rest.front() == '\'' && rest.back() == '\'') {
    rest = rest.substr(1, rest.size() - 2);
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  if (error != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
  return value;
}

}  // namespace

TimeRange MonthOf(std::int64_t time_us) {
  CivilTime fields = CivilFromUnixMicros(time_us);
  CivilTime first{fields.year, fields.month, 1, 0, 0, 0, 0};
  CivilTime next = first;
  if (++next.month == 13) {
    next.month = 1;
    ++next.year;
  }
  return TimeRange{UnixMicrosFromCivil(first), UnixMicrosFromCivil(next)};
}

std::vector<TimeRange> ParsePartitionBounds(const std::vector<std::string>& bounds) {
  std::vector<TimeRange> ranges;
  for (const std::string& bound : bounds) {
    if (bound == "DEFAULT") {
      ranges.push_back(TimeRange{kMinTime, kMaxTime});
      continue;
    }
    const auto first = BoundValue(bound, "FROM (");
    const auto end = BoundValue(bound, "TO (");
    if (first && end) ranges.push_back(TimeRange{*first, *end});
  }
  std::sort(ranges.begin(), ranges.end(),
            [](const TimeRange& a, const TimeRange& b) { return a.first_us < b.first_us; });
  return ranges;
}

TimeRange NewPartitionRange(std::int64_t time_us, const std::vector<TimeRange>& existing) {
  TimeRange range = MonthOf(time_us);
  for (const TimeRange& other : existing) {
    if (other.end_us <= time_us) range.first_us = std::max(range.first_us, other.end_us);
    if (other.first_us > time_us) range.end_us = std::min(range.end_us, other.first_us);
  }
  return range;
}

std::string PartitionName(const TimeRange& range) {
  const CivilTime fields = CivilFromUnixMicros(range.first_us);
  char name[64];
  std::snprintf(name, sizeof name, "sample_y%04dm%02d", fields.year, fields.month);
  std::string text = name;
  if (!(MonthOf(range.first_us) == range)) text += "_" + std::to_string(range.first_us);
  return text;
}

void PartitionMap::Load(PgLink& link) {
  const PgRows rows = link.Query(
      "SELECT pg_get_expr(c.relpartbound, c.oid) FROM pg_inherits i JOIN pg_class c ON c.oid = "
      "i.inhrelid JOIN pg_class p ON p.oid = i.inhparent JOIN pg_namespace n ON n.oid = "
      "p.relnamespace WHERE n.nspname = $1 AND p.relname = 'sample'",
      {schema_});
  std::vector<std::string> bounds;
  for (int i = 0; i < rows.size(); ++i) bounds.emplace_back(rows.Text(i, 0));
  ranges_ = ParsePartitionBounds(bounds);
  last_ = TimeRange{};
}

bool PartitionMap::Holds(std::int64_t time_us) {
  if (last_.Holds(time_us)) return true;
  for (const TimeRange& range : ranges_) {
    if (range.Holds(time_us)) {
      last_ = range;
      return true;
    }
  }
  return false;
}

void PartitionMap::MakePartitionFor(std::int64_t time_us, PgLink& admin) {
  admin.Execute("BEGIN");
  try {
    admin.Execute("SELECT pg_advisory_xact_lock(" + std::to_string(kPartitionLockKey) + ")");
    // Another writer may have made it while this one waited for the lock.
    Load(admin);
    if (!Holds(time_us)) {
      const TimeRange range = NewPartitionRange(time_us, ranges_);
      const std::string schema = admin.Identifier(schema_);
      const std::string parent = schema + ".sample";
      const std::string name = schema + "." + admin.Identifier(PartitionName(range));
      admin.Execute("CREATE TABLE " + name + " (LIKE " + parent +
                    " INCLUDING DEFAULTS INCLUDING CONSTRAINTS)");
      admin.Execute("ALTER TABLE " + parent + " ATTACH PARTITION " + name + " FOR VALUES FROM (" +
                    std::to_string(range.first_us) + ") TO (" + std::to_string(range.end_us) + ")");
      ranges_.push_back(range);
      std::sort(ranges_.begin(), ranges_.end(),
                [](const TimeRange& a, const TimeRange& b) { return a.first_us < b.first_us; });
    }
    admin.Execute("COMMIT");
  } catch (...) {
    try {
      admin.Execute("ROLLBACK");
    } catch (const Error&) {
      // The first error is the one to report.
    }
    throw;
  }
}

}  // namespace quorvel
