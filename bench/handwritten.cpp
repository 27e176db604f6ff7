// A hand-written exporter for comparison: one prepared statement, times
// formatted by hand, std::to_chars for the value, one large buffered write
// per file. Usage: handwritten ARCHIVE FROM_US TO_US OUTDIR

#include <sqlite3.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void CivilFromDays(long long z, int& y, int& m, int& d) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

char* Two(char* p, int v) {
  p[0] = static_cast<char>('0' + v / 10);
  p[1] = static_cast<char>('0' + v % 10);
  return p + 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: handwritten ARCHIVE FROM_US TO_US OUTDIR\n");
    return 2;
  }
  const long long from = std::atoll(argv[2]);
  const long long to = std::atoll(argv[3]);
  const long long day = 86400LL * 1000000;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK)
    return 1;
  sqlite3_exec(db, "PRAGMA mmap_size=1073741824", nullptr, nullptr, nullptr);
  std::vector<std::pair<long long, std::string>> tags;
  sqlite3_stmt* list = nullptr;
  sqlite3_prepare_v2(db, "SELECT id, name FROM tag ORDER BY id", -1, &list, nullptr);
  while (sqlite3_step(list) == SQLITE_ROW) {
    tags.emplace_back(sqlite3_column_int64(list, 0),
                      reinterpret_cast<const char*>(sqlite3_column_text(list, 1)));
  }
  sqlite3_finalize(list);
  sqlite3_stmt* rows = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT time_us, value, quality FROM sample WHERE tag_id = ? AND time_us "
                     "BETWEEN ? AND ? ORDER BY time_us DESC",
                     -1, &rows, nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  std::vector<char> buffer(1 << 20);
  long long count = 0;
  for (const auto& [tag, name] : tags) {
    const std::string path = std::string(argv[4]) + "/" + name + ".csv";
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return 1;
    std::fputs("tagName, TimeStamp, Value, Quality\r\n", out);
    char* p = buffer.data();
    char* const limit = buffer.data() + buffer.size() - 512;
    for (long long end = to; end > from; end -= day) {
      const long long start = end - day < from ? from : end - day;
      sqlite3_bind_int64(rows, 1, tag);
      sqlite3_bind_int64(rows, 2, start);
      sqlite3_bind_int64(rows, 3, end);
      while (sqlite3_step(rows) == SQLITE_ROW) {
        const long long us = sqlite3_column_int64(rows, 0);
        const long long seconds = us / 1000000;
        const long long days = seconds / 86400;
        const int in_day = static_cast<int>(seconds % 86400);
        int y, m, d;
        CivilFromDays(days, y, m, d);
        *p++ = '"';
        std::memcpy(p, name.data(), name.size());
        p += name.size();
        std::memcpy(p, "\",\"", 3);
        p += 3;
        p = std::to_chars(p, p + 8, y).ptr;
        *p++ = '-';
        p = Two(p, m);
        *p++ = '-';
        p = Two(p, d);
        *p++ = ' ';
        p = Two(p, in_day / 3600);
        *p++ = ':';
        p = Two(p, in_day / 60 % 60);
        *p++ = ':';
        p = Two(p, in_day % 60);
        *p++ = '"';
        *p++ = ',';
        p = std::to_chars(p, p + 64, static_cast<float>(sqlite3_column_double(rows, 1))).ptr;
        *p++ = ',';
        *p++ = '"';
        const int quality_length = sqlite3_column_bytes(rows, 2);
        std::memcpy(p, sqlite3_column_text(rows, 2), static_cast<std::size_t>(quality_length));
        p += quality_length;
        std::memcpy(p, "\"\r\n", 3);
        p += 3;
        ++count;
        if (p > limit) {
          std::fwrite(buffer.data(), 1, static_cast<std::size_t>(p - buffer.data()), out);
          p = buffer.data();
        }
      }
      sqlite3_reset(rows);
    }
    std::fwrite(buffer.data(), 1, static_cast<std::size_t>(p - buffer.data()), out);
    if (std::fclose(out) != 0) return 1;
  }
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_finalize(rows);
  sqlite3_close(db);
  std::printf("%lld rows\n", count);
  return 0;
}
