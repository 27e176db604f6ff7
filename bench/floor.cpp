// The floor of an export: steps through the rows of every tag and day with
// one prepared statement and formats nothing. Usage: floor ARCHIVE FROM_US TO_US
// (UTC microseconds); prints the row count.

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: floor ARCHIVE FROM_US TO_US\n");
    return 2;
  }
  const long long from = std::atoll(argv[2]);
  const long long to = std::atoll(argv[3]);
  const long long day = 86400LL * 1000000;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    std::fprintf(stderr, "cannot open %s\n", argv[1]);
    return 1;
  }
  sqlite3_exec(db, "PRAGMA mmap_size=1073741824", nullptr, nullptr, nullptr);
  std::vector<long long> tags;
  sqlite3_stmt* list = nullptr;
  sqlite3_prepare_v2(db, "SELECT id FROM tag ORDER BY id", -1, &list, nullptr);
  while (sqlite3_step(list) == SQLITE_ROW) tags.push_back(sqlite3_column_int64(list, 0));
  sqlite3_finalize(list);
  sqlite3_stmt* rows = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT time_us, value, quality FROM sample WHERE tag_id = ? AND time_us "
                     "BETWEEN ? AND ? ORDER BY time_us DESC",
                     -1, &rows, nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  long long count = 0;
  double sum = 0;
  for (const long long tag : tags) {
    for (long long end = to; end > from; end -= day) {
      const long long start = end - day < from ? from : end - day;
      sqlite3_bind_int64(rows, 1, tag);
      sqlite3_bind_int64(rows, 2, start);
      sqlite3_bind_int64(rows, 3, end);
      while (sqlite3_step(rows) == SQLITE_ROW) {
        sum += static_cast<double>(sqlite3_column_int64(rows, 0)) + sqlite3_column_double(rows, 1);
        sqlite3_column_text(rows, 2);
        ++count;
      }
      sqlite3_reset(rows);
    }
  }
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_finalize(rows);
  sqlite3_close(db);
  std::printf("%lld rows (checksum %g)\n", count, sum);
  return 0;
}
