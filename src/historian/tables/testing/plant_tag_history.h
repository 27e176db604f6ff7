#pragma once

#include <span>
#include <string>
#include <vector>

namespace quorvel::test_support {

// A gateway's tag-history tables as the SCADA platform's public table
// reference gives them, with the columns a real gateway keeps beside those
// Quorvel reads (scid, querymode, blocksize, flags, sqlth_sce,
// sqlth_annotations, sqlth_metadata), holding what real databases hold:
// two providers with one path, one provider's name under two drivers
// (gateways), a tag retired and added again, a datatype change, sqlth_te
// rows whose spans overlap, a pname listed three times, a pre-processed
// partition, a daily partition beside the monthly ones, a partition listed
// whose table is gone, and the unpartitioned sqlth_1_data that no
// partition lists. Every double has at most 15 significant digits.
//
// Drivers (sqlth_drv): 1 gw-north/default, 2 gw-north/edge,
// 3 gw-south/default.
enum class PlantEngine { kPostgres, kMariaDb, kSqlite, kSqlServer };

// The statements that make and fill the tables on `engine`. SQL Server's
// are written from the reference but run nowhere here.
std::string PlantTagHistorySql(PlantEngine engine);

// A query of the tables and what it gives.
struct PlantCase {
  const char* what;
  const char* description;  // the lines of [Samples] after layout = tag history
  const char* options;      // before the window: Direction and the like
  const char* from;
  const char* to;
  const char* tag;
  // The rows as ReadAllRows gives TimeStamp, Value, Quality.
  std::vector<std::string> rows;
  // A tag not held: its WARN in place of "not in the archive" ("" for
  // none); nullptr: a tag held.
  const char* not_held_note;
};

std::span<const PlantCase> PlantTagHistoryCases();

}  // namespace quorvel::test_support
