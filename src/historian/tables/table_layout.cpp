#include "historian/tables/table_layout.h"

#include <libpq-fe.h>

#include <algorithm>
#include <bit>
#include <limits>

#include "historian/postgres/binary_form.h"
#include "historian/shown_clock.h"
#include "platform/error.h"
#include "time/timestamp.h"

namespace quorvel::tables {
namespace {

using postgres::Param;

std::int64_t ClampToArchive(std::int64_t utc_us) {
  return std::clamp(utc_us, -kMaxArchiveTimeUs, kMaxArchiveTimeUs);
}

// A count of the server's time stamps, moved to 1970 and clamped.
std::int64_t UtcOfPostgres(std::int64_t count) {
  if (count <= -kMaxArchiveTimeUs || count >= kMaxArchiveTimeUs) {
    return count < 0 ? -kMaxArchiveTimeUs : kMaxArchiveTimeUs;
  }
  return ClampToArchive(count + kPostgresEpochUs);
}

std::int64_t PostgresOfUtc(std::int64_t utc_us) {
  return std::clamp(utc_us - kPostgresEpochUs, kPostgresFirstTimestamp, kPostgresEndTimestamp - 1);
}

std::int64_t ReadInteger(ColumnForm form, const char* bytes) {
  switch (form) {
    case ColumnForm::kInt2:
      return postgres::ReadInt16(bytes);
    case ColumnForm::kInt4:
      return postgres::ReadInt32(bytes);
    default:
      return postgres::ReadInt64(bytes);
  }
}

StoredValue ReadField(ColumnForm form, const PGresult* row, int column) {
  if (PQgetisnull(row, 0, column)) return std::monostate{};
  const char* bytes = PQgetvalue(row, 0, column);
  switch (form) {
    case ColumnForm::kFloat4:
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
      constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
      if (count == std::numeric_limits<std::int64_t>::min()) return count;
      if (count > kMax - kPostgresEpochUs) return kMax;
      return count + kPostgresEpochUs;
    }
    case ColumnForm::kLocal:
      break;
  }
  return StoredBlob{std::string_view(bytes, static_cast<std::size_t>(PQgetlength(row, 0, column)))};
}

bool IsInteger(ColumnForm form) {
  return form == ColumnForm::kInt2 || form == ColumnForm::kInt4 || form == ColumnForm::kInt8;
}

}  // namespace

std::int64_t TimeColumn::UtcOf(const char* bytes, int length) const {
  static_cast<void>(length);
  switch (form) {
    case ColumnForm::kInstant:
      return UtcOfPostgres(postgres::ReadInt64(bytes));
    case ColumnForm::kLocal:
      return ClampToArchive(zone->UtcFromLocal(UtcOfPostgres(postgres::ReadInt64(bytes))));
    default: {
      std::int64_t utc_us = 0;
      if (__builtin_mul_overflow(ReadInteger(form, bytes), unit_us, &utc_us)) {
        return ReadInteger(form, bytes) < 0 ? -kMaxArchiveTimeUs : kMaxArchiveTimeUs;
      }
      return ClampToArchive(utc_us);
    }
  }
}

void TimeColumn::AppendBounds(const UtcRange& range, std::string& first, std::string& last) const {
  switch (form) {
    case ColumnForm::kInstant:
      postgres::AppendInt64(first, PostgresOfUtc(range.first_us));
      postgres::AppendInt64(last, PostgresOfUtc(range.last_us));
      return;
    case ColumnForm::kLocal: {
      // The local times of the range's ends, widened by the zone's largest
      // change: every local time read as an instant of the range lies in
      // between (the pass drops the others).
      const std::int64_t margin = zone->max_step_us();
      postgres::AppendInt64(first, PostgresOfUtc(zone->LocalFromUtc(range.first_us) - margin));
      postgres::AppendInt64(last, PostgresOfUtc(zone->LocalFromUtc(range.last_us) + margin));
      return;
    }
    default:
      // The integers whose times lie in the range.
      postgres::AppendInt64(first, -FloorDiv(-range.first_us, unit_us));
      postgres::AppendInt64(last, FloorDiv(range.last_us, unit_us));
      return;
  }
}

unsigned TimeColumn::bound_oid() const {
  switch (form) {
    case ColumnForm::kInstant:
      return kTimestamptzOid;
    case ColumnForm::kLocal:
      return kTimestampOid;
    default:
      return kInt8TypeOid;
  }
}

TimeColumn TimeColumnOf(const SourceDescription& source, const ColumnType& type,
                        const DescribedName& column, const ZoneRules* zone) {
  const std::optional<ColumnForm> form = FormOf(type);
  TimeColumn time;
  const std::string where = source.Where(column.line) + ": the time column " + column.name;
  if (form && IsInteger(*form)) {
    time.form = *form;
    switch (source.time_unit) {
      case TimeUnit::kSeconds:
        time.unit_us = kMicrosPerSecond;
        return time;
      case TimeUnit::kMillis:
        time.unit_us = 1000;
        return time;
      case TimeUnit::kMicros:
        time.unit_us = 1;
        return time;
      case TimeUnit::kNone:
        throw Error(where + " is an integer (" + type.sql_name +
                    ") and needs its unit; accepted: time unit = s, ms or us");
    }
  }
  if (form == ColumnForm::kInstant) {
    if (source.time_unit != TimeUnit::kNone || source.time_zone.given()) {
      throw Error(source.Where(source.time_unit != TimeUnit::kNone ? source.time_unit_line
                                                                   : source.time_zone.line) +
                  ": the time column " + column.name + " (" + type.sql_name +
                  ") holds instants and takes neither a time unit nor a time zone; accepted: "
                  "neither key");
    }
    time.form = *form;
    return time;
  }
  if (form == ColumnForm::kLocal) {
    if (zone == nullptr) {
      throw Error(where +
                  " is a time stamp without time zone and needs its zone; accepted: "
                  "time zone = an IANA name (Europe/Berlin) or UTC");
    }
    time.form = *form;
    time.zone = zone;
    return time;
  }
  throw Error(where + " has the type " + type.sql_name +
              ", which holds no time; accepted: timestamp with time zone, timestamp without "
              "time zone (with a time zone), smallint, integer or bigint (with a time unit)");
}

void RowShape::Read(const PGresult* row, StoredSample& sample) const {
  sample.utc_us = time.UtcOf(PQgetvalue(row, 0, 0), PQgetlength(row, 0, 0));
  sample.value = ReadField(value, row, 1);
  if (has_quality) {
    sample.quality = ReadField(quality, row, 2);
  } else {
    sample.quality = kGoodQuality;
  }
}

std::vector<Param> WindowStatement::Params() const {
  std::vector<Param> params;
  params.reserve(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    switch (forms[i]) {
      case Param::Form::kNull:
        params.push_back(Param::Null());
        break;
      case Param::Form::kText:
        params.push_back(Param::Text(values[i]));
        break;
      case Param::Form::kBinary:
        params.push_back(Param::Binary(values[i]));
        break;
    }
  }
  return params;
}

bool PreparedOnce::Ensure(postgres::PgConnection& connection, const std::string& name,
                          const std::string& sql, std::span<const unsigned> types) {
  if (prepared_.contains({&connection, name})) return true;
  if (connection.InPipelineMode()) return false;
  connection.Prepare(name, sql, types);
  prepared_.emplace(&connection, name);
  return true;
}

std::string AsciiLowerSql(std::string_view expression) {
  return "pg_catalog.translate((" + std::string(expression) + ")::pg_catalog.text, '" +
         std::string(kUpperLetters) + "', '" + std::string(kLowerLetters) + "') COLLATE \"C\"";
}

void AddLimit(WindowStatement& statement, const SampleRequest& request, bool exact) {
  if (request.limit == 0 || !exact) {
    statement.AddNull();
    return;
  }
  std::string limit;
  postgres::AppendInt64(limit, request.limit);
  statement.Add(std::move(limit), Param::Form::kBinary);
}

}  // namespace quorvel::tables
