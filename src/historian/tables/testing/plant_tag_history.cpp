#include "src/historian/tables/testing/plant_tag_history.h"

#include <cstdint>
#include <cstdio>
#include <string_view>

namespace quorvel::test_support {
namespace {

// Milliseconds since 1970 UTC of "YYYY-MM-DD HH:MM".
std::int64_t Ms(std::string_view text) {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  std::sscanf(std::string(text).c_str(), "%d-%d-%d %d:%d", &year, &month, &day, &hour, &minute);
  // Days from civil (proleptic Gregorian).
  year -= month <= 2 ? 1 : 0;
  const int era = (year >= 0 ? year : year - 399) / 400;
  const int year_of_era = year - era * 400;
  const int day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  const std::int64_t days = static_cast<std::int64_t>(era) * 146097 + day_of_era - 719468;
  return ((days * 24 + hour) * 60 + minute) * 60000;
}

std::string Number(std::int64_t value) { return std::to_string(value); }

// The engine's names of the reference's column types.
struct Types {
  const char* id;  // an id the database counts
  const char* integer;
  const char* bigint;
  const char* real;  // a double
  const char* text;
  const char* date;
};

Types TypesOf(PlantEngine engine) {
  switch (engine) {
    case PlantEngine::kPostgres:
      return {"serial PRIMARY KEY", "integer",      "bigint",
              "double precision",   "varchar(255)", "timestamp"};
    case PlantEngine::kMariaDb:
      return {"INT NOT NULL AUTO_INCREMENT PRIMARY KEY",
              "INT",
              "BIGINT",
              "DOUBLE",
              "VARCHAR(255)",
              "DATETIME"};
    case PlantEngine::kSqlite:
      return {"INTEGER PRIMARY KEY", "INTEGER", "INTEGER", "REAL", "TEXT", "DATETIME"};
    case PlantEngine::kSqlServer:
      return {
          "int IDENTITY(1,1) PRIMARY KEY", "int", "bigint", "float", "nvarchar(255)", "datetime"};
  }
  return {};
}

std::string DataTable(const Types& types, const std::string& name) {
  return "CREATE TABLE " + name + " (tagid " + types.integer + " NOT NULL, intvalue " +
         types.bigint + ", floatvalue " + types.real + ", stringvalue " + types.text +
         ", datevalue " + types.date + ", dataintegrity " + types.integer + ", t_stamp " +
         types.bigint + " NOT NULL, PRIMARY KEY (tagid, t_stamp));\n";
}

// A float sample of the tag `id`.
std::string Sample(std::int64_t id, std::string_view time, std::string_view value,
                   int quality = 192) {
  return "(" + Number(id) + ", NULL, " + std::string(value) + ", " + Number(quality) + ", " +
         Number(Ms(time)) + ")";
}

std::string Insert(const std::string& table, const std::string& rows) {
  return "INSERT INTO " + table + " (tagid, intvalue, floatvalue, dataintegrity, t_stamp) VALUES " +
         rows + ";\n";
}

}  // namespace

std::string PlantTagHistorySql(PlantEngine engine) {
  const Types t = TypesOf(engine);
  std::string sql;
  sql += std::string("CREATE TABLE sqlth_drv (id ") + t.id + ", name " + t.text + ", provider " +
         t.text + ");\n";
  sql += std::string("CREATE TABLE sqlth_scinfo (id ") + t.id + ", scname " + t.text + ", drvid " +
         t.integer + ");\n";
  sql += std::string("CREATE TABLE sqlth_te (id ") + t.id + ", tagpath " + t.text + ", scid " +
         t.integer + ", datatype " + t.integer + ", querymode " + t.integer + ", created " +
         t.bigint + ", retired " + t.bigint + ");\n";
  sql += std::string("CREATE TABLE sqlth_partitions (pname ") + t.text + ", drvid " + t.integer +
         ", start_time " + t.bigint + ", end_time " + t.bigint + ", blocksize " + t.integer +
         ", flags " + t.integer + ");\n";
  sql += std::string("CREATE TABLE sqlth_sce (scid ") + t.integer + ", rate " + t.integer +
         ", start_time " + t.bigint + ", end_time " + t.bigint + ");\n";
  sql += std::string("CREATE TABLE sqlth_annotations (id ") + t.id + ", tagid " + t.integer +
         ", start_time " + t.bigint + ", end_time " + t.bigint + ", type " + t.text +
         ", datavalue " + t.text + ", annotationid " + t.text + ");\n";
  sql += std::string("CREATE TABLE sqlth_metadata (id ") + t.id + ", tagid " + t.integer +
         ", lastchange " + t.bigint + ", metadata " + t.text + ");\n";
  sql +=
      "INSERT INTO sqlth_drv (id, name, provider) VALUES (1, 'gw-north', 'default'), "
      "(2, 'gw-north', 'edge'), (3, 'gw-south', 'default');\n"
      "INSERT INTO sqlth_scinfo (id, scname, drvid) VALUES (1, 'default historical', 1), "
      "(2, 'edge historical', 2), (3, 'default historical', 3);\n";
  const std::int64_t march = Ms("2024-03-01 00:00");
  const struct {
    int id;
    const char* path;
    int scid;
    int datatype;
    std::int64_t created;
    const char* retired;  // nullptr: in use
  } tags[] = {
      {1, "line1/flow", 1, 1, march, nullptr},
      {2, "line1/flow", 2, 1, march, nullptr},
      // Its type changed on 2024-03-10 12:00: integer before, float after.
      {3, "area/changed", 1, 0, march, "2024-03-10 12:00"},
      {4, "area/changed", 1, 1, Ms("2024-03-10 12:00"), nullptr},
      // Two rows whose spans overlap from 2024-03-15 to 03-20.
      {5, "area/overlap", 1, 1, march, "2024-03-20 00:00"},
      {6, "area/overlap", 1, 1, Ms("2024-03-15 00:00"), nullptr},
      // Retired on 03-05, added again on 03-07 with another spelling.
      {7, "area/readded", 1, 1, march, "2024-03-05 00:00"},
      {8, "Area/Readded", 1, 1, Ms("2024-03-07 00:00"), nullptr},
      // The provider default of two gateways.
      {9, "shared/level", 1, 1, march, nullptr},
      {10, "shared/level", 3, 1, march, nullptr},
      {11, "line2/temp", 3, 1, march, nullptr},
      // A scan class that sqlth_scinfo does not hold: no provider known.
      {12, "area/orphan", 9, 1, march, nullptr},
      {13, "area/orphan", 1, 1, march, nullptr},
  };
  std::string rows;
  for (const auto& tag : tags) {
    if (!rows.empty()) rows += ", ";
    rows += "(" + Number(tag.id) + ", '" + tag.path + "', " + Number(tag.scid) + ", " +
            Number(tag.datatype) + ", 3, " + Number(tag.created) + ", " +
            (tag.retired != nullptr ? Number(Ms(tag.retired)) : std::string("NULL")) + ")";
  }
  sql += "INSERT INTO sqlth_te (id, tagpath, scid, datatype, querymode, created, retired) VALUES " +
         rows + ";\n";
  sql += "INSERT INTO sqlth_sce (scid, rate, start_time, end_time) VALUES (1, 1000, " +
         Number(march) + ", " + Number(Ms("2024-04-02 00:00")) + ");\n";
  const std::string april = Number(Ms("2024-04-01 00:00"));
  const std::string april_2 = Number(Ms("2024-04-02 00:00"));
  const std::string m = Number(march);
  const std::string day = "86400000";
  // The monthly partition of driver 1 listed three times: once more by
  // driver 1 (left behind), once by driver 2 (sharing it); a daily one
  // after it; February's, whose table retention dropped; a pre-processed
  // partition (flags 1) of March; drivers 2 and 3.
  sql +=
      "INSERT INTO sqlth_partitions (pname, drvid, start_time, end_time, blocksize, flags) "
      "VALUES ('sqlt_data_1_2024_03', 1, " +
      m + ", " + april + ", " + day +
      ", 0), "
      "('sqlt_data_1_2024_03', 1, " +
      m + ", " + april + ", " + day +
      ", 0), "
      "('sqlt_data_1_2024_03', 2, " +
      m + ", " + april + ", " + day +
      ", 0), "
      "('sqlt_data_1_20240401', 1, " +
      april + ", " + april_2 + ", " + day +
      ", 0), "
      "('sqlt_data_1_2024_02', 1, " +
      Number(Ms("2024-02-01 00:00")) + ", " + m + ", " + day +
      ", 0), "
      "('sqlt_data_1_2024_03_pp', 1, " +
      m + ", " + april + ", " + day +
      ", 1), "
      "('sqlt_data_3_2024_03', 3, " +
      m + ", " + april + ", " + day + ", 0);\n";
  for (const char* table : {"sqlt_data_1_2024_03", "sqlt_data_1_20240401", "sqlt_data_1_2024_03_pp",
                            "sqlt_data_3_2024_03", "sqlth_1_data"}) {
    sql += DataTable(t, table);
  }
  sql += Insert(
      "sqlt_data_1_2024_03",
      Sample(1, "2024-03-16 08:00", "1.25") + ", " + Sample(1, "2024-03-16 12:00", "1.5") +
          ", (3, 42, NULL, 192, " + Number(Ms("2024-03-10 11:00")) + "), " +
          Sample(4, "2024-03-10 13:00", "2.75") + ", " + Sample(5, "2024-03-16 10:00", "5.5") +
          ", " + Sample(6, "2024-03-16 09:00", "6.5") + ", " +
          Sample(6, "2024-03-16 10:00", "6.25", 0) + ", " + Sample(7, "2024-03-02 00:00", "7.5") +
          ", " + Sample(7, "2024-03-06 00:00", "7.75") + ", " +
          Sample(8, "2024-03-08 00:00", "8.5") + ", " + Sample(9, "2024-03-16 00:00", "9.5") +
          ", " + Sample(12, "2024-03-16 00:00", "12.5") + ", " +
          Sample(13, "2024-03-16 00:00", "13.5"));
  sql += Insert("sqlt_data_1_20240401", Sample(1, "2024-04-01 06:00", "1.75"));
  // A summary of the day, no raw sample.
  sql += Insert("sqlt_data_1_2024_03_pp", Sample(1, "2024-03-16 00:00", "99.9"));
  sql += Insert("sqlt_data_3_2024_03", Sample(10, "2024-03-16 00:00", "10.5") + ", " +
                                           Sample(11, "2024-03-16 00:00", "11.5"));
  // The edge provider's gateway writes without partitions.
  sql += Insert("sqlth_1_data", Sample(2, "2024-03-16 08:30", "20.5"));
  sql +=
      "INSERT INTO sqlth_annotations (tagid, start_time, end_time, type, datavalue, "
      "annotationid) VALUES (1, " +
      Number(Ms("2024-03-16 08:00")) +
      ", NULL, 'note', "
      "'pump swapped', 'a1');\n";
  sql += "INSERT INTO sqlth_metadata (tagid, lastchange, metadata) VALUES (1, " + m +
         ", 'engUnit=m3/h');\n";
  return sql;
}

std::span<const PlantCase> PlantTagHistoryCases() {
  static const char kDay16[] = "2024-03-16 00:00:00";
  static const char kDay17[] = "2024-03-17 00:00:00";
  static const std::vector<PlantCase> cases = {
      {"a provider in brackets reads only its rows; no summary, no sample twice",
       "",
       "Direction = 'Forward'",
       kDay16,
       kDay17,
       "[default]line1/flow",
       {"time 2024-03-16 08:00:00 | double 1.25 | int32 192",
        "time 2024-03-16 12:00:00 | double 1.5 | int32 192"},
       nullptr},
      {"the other provider, in any case, from the unpartitioned table",
       "",
       "Direction = 'Forward'",
       kDay16,
       kDay17,
       "[EDGE]Line1/Flow",
       {"time 2024-03-16 08:30:00 | double 20.5 | int32 192"},
       nullptr},
      {"provider = names the provider of a path written without one",
       "provider = edge\n",
       "Direction = 'Forward'",
       kDay16,
       kDay17,
       "line1/flow",
       {"time 2024-03-16 08:30:00 | double 20.5 | int32 192"},
       nullptr},
      {"a path two providers hold is not read",
       "",
       "Direction = 'Forward'",
       kDay16,
       kDay17,
       "line1/flow",
       {},
       "tag line1/flow is held by providers default, edge: write it as [default]line1/flow, or "
       "set provider = default in [Samples] of source.ini"},
      {"one provider's name under two gateways is not read",
       "",
       "Direction = 'Forward'",
       kDay16,
       kDay17,
       "[default]shared/level",
       {},
       "tag shared/level is held by providers default (gw-north), default (gw-south): set "
       "driver = 1 in [Samples] of source.ini"},
      {"a row of no known provider beside one of a provider",
       "",
       "Direction = 'Forward'",
       kDay16,
       kDay17,
       "area/orphan",
       {},
       "tag area/orphan is held by providers (no provider), default: write it as "
       "[default]area/orphan, or set provider = default in [Samples] of source.ini"},
      {"the provider's row of it",
       "",
       "Direction = 'Forward'",
       kDay16,
       kDay17,
       "[default]area/orphan",
       {"time 2024-03-16 00:00:00 | double 13.5 | int32 192"},
       nullptr},
      {"driver = chooses the gateway",
       "driver = 3\n",
       "Direction = 'Forward'",
       kDay16,
       kDay17,
       "[default]shared/level",
       {"time 2024-03-16 00:00:00 | double 10.5 | int32 192"},
       nullptr},
      {"a tag only another driver holds is not in the archive",
       "driver = 1\n",
       "Direction = 'Forward'",
       kDay16,
       kDay17,
       "line2/temp",
       {},
       ""},
      {"each sqlth_te row by its own datatype",
       "",
       "Direction = 'Forward'",
       "2024-03-10 00:00:00",
       "2024-03-11 00:00:00",
       "area/changed",
       {"time 2024-03-10 11:00:00 | int64 42 | int32 192",
        "time 2024-03-10 13:00:00 | double 2.75 | int32 192"},
       nullptr},
      {"overlapping rows in one time order",
       "",
       "Direction = 'Forward'",
       kDay16,
       kDay17,
       "area/overlap",
       {"time 2024-03-16 09:00:00 | double 6.5 | int32 192",
        "time 2024-03-16 10:00:00 | double 5.5 | int32 192",
        "time 2024-03-16 10:00:00 | double 6.25 | int32 0"},
       nullptr},
      {"overlapping rows backward",
       "",
       "Direction = 'Backward'",
       kDay16,
       kDay17,
       "area/overlap",
       {"time 2024-03-16 10:00:00 | double 6.25 | int32 0",
        "time 2024-03-16 10:00:00 | double 5.5 | int32 192",
        "time 2024-03-16 09:00:00 | double 6.5 | int32 192"},
       nullptr},
      {"overlapping rows up to a number of samples",
       "",
       "samplingMode = 'RawByNumber' AND numberOfSamples = 2 AND Direction = 'Forward'",
       kDay16,
       kDay17,
       "area/overlap",
       {"time 2024-03-16 09:00:00 | double 6.5 | int32 192",
        "time 2024-03-16 10:00:00 | double 5.5 | int32 192"},
       nullptr},
      {"retired and added again: nothing between, the newest spelling",
       "",
       "Direction = 'Forward'",
       "2024-03-01 00:00:00",
       "2024-03-09 00:00:00",
       "area/readded",
       {"time 2024-03-02 00:00:00 | double 7.5 | int32 192",
        "time 2024-03-08 00:00:00 | double 8.5 | int32 192"},
       nullptr},
      {"a monthly and a daily partition in one window",
       "",
       "Direction = 'Forward'",
       "2024-03-16 00:00:00",
       "2024-04-02 00:00:00",
       "[Default]LINE1/flow",
       {"time 2024-03-16 08:00:00 | double 1.25 | int32 192",
        "time 2024-03-16 12:00:00 | double 1.5 | int32 192",
        "time 2024-04-01 06:00:00 | double 1.75 | int32 192"},
       nullptr},
  };
  return cases;
}

}  // namespace quorvel::test_support
