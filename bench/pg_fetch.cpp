// How the server archive's rows are best fetched: one window query read by
// libpq's single-row mode, by a binary cursor fetched in batches, and by
// batches of the prepared window query with LIMIT that go on from the last
// time read (keyset batches). Measures rows per second over one big window
// and the cost of a query beyond its rows over many one-row windows.
//
//   bench_pg_fetch URI [ROWS]
//
// URI names an empty database on a local server (the program makes a table
// `fetch_bench` there and drops it at the end).

#include <libpq-fe.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "src/historian/libpq/binary_form.h"
#include "src/historian/libpq/pg_connect.h"
#include "src/historian/libpq/pg_connection.h"

namespace {

using quorvel::postgres::AppendInt32;
using quorvel::postgres::AppendInt64;
using quorvel::postgres::ConnectParams;
using quorvel::postgres::Param;
using quorvel::postgres::PgConnection;
using quorvel::postgres::PgResult;
using quorvel::postgres::ReadFloat8;
using quorvel::postgres::ReadInt64;

constexpr int kBatch = 10'000;
constexpr std::int64_t kStep = 1'000'000;  // one sample a second

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Touches what an export reads of every row.
struct Sink {
  std::int64_t rows = 0;
  std::int64_t last = 0;
  double sum = 0;
  void Row(const PGresult* result, int row) {
    ++rows;
    last = ReadInt64(PQgetvalue(result, row, 0));
    if (!PQgetisnull(result, row, 1)) sum += ReadFloat8(PQgetvalue(result, row, 1));
    sum += PQgetlength(result, row, 2);
  }
};

const char* kSelect =
    "SELECT time_us, value_real, quality_text FROM fetch_bench WHERE tag_id = $1 AND time_us "
    "BETWEEN $2 AND $3 ORDER BY time_us DESC";

std::vector<std::string> Params(std::int64_t from, std::int64_t to) {
  std::string tag;
  AppendInt32(tag, 1);
  std::string a;
  AppendInt64(a, from);
  std::string b;
  AppendInt64(b, to);
  return {tag, a, b};
}

std::int64_t SingleRow(PgConnection& c, std::int64_t from, std::int64_t to, Sink& sink) {
  const std::vector<std::string> p = Params(from, to);
  const Param params[] = {Param::Binary(p[0]), Param::Binary(p[1]), Param::Binary(p[2])};
  c.SendPrepared("window", params);
  PQsetSingleRowMode(c.get());
  for (;;) {
    PgResult result = c.NextResult();
    if (!result) break;
    c.ThrowIfFailed(result);
    for (int i = 0; i < result.rows(); ++i) sink.Row(result.get(), i);
  }
  return sink.rows;
}

std::int64_t Cursor(PgConnection& c, std::int64_t from, std::int64_t to, Sink& sink) {
  const std::vector<std::string> p = Params(from, to);
  const Param params[] = {Param::Binary(p[0]), Param::Binary(p[1]), Param::Binary(p[2])};
  c.Execute("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
  c.ExecuteParams(std::string("DECLARE w BINARY NO SCROLL CURSOR FOR ") + kSelect, params);
  const std::string fetch = "FETCH " + std::to_string(kBatch) + " FROM w";
  for (;;) {
    PgResult result(PQexecParams(c.get(), fetch.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 1));
    c.ThrowIfFailed(result);
    for (int i = 0; i < result.rows(); ++i) sink.Row(result.get(), i);
    if (result.rows() < kBatch) break;
  }
  c.Execute("COMMIT");
  return sink.rows;
}

std::int64_t Keyset(PgConnection& c, std::int64_t from, std::int64_t to, Sink& sink) {
  std::int64_t upper = to;
  for (;;) {
    std::vector<std::string> p = Params(from, upper);
    std::string limit;
    AppendInt64(limit, kBatch);
    const Param params[] = {Param::Binary(p[0]), Param::Binary(p[1]), Param::Binary(p[2]),
                            Param::Binary(limit)};
    PgResult result = c.ExecutePrepared("batch", params);
    for (int i = 0; i < result.rows(); ++i) sink.Row(result.get(), i);
    if (result.rows() < kBatch) break;
    upper = sink.last - 1;
  }
  return sink.rows;
}

template <typename Method>
void Measure(const char* name, PgConnection& c, std::int64_t rows, Method method) {
  // One big window, then 20,000 windows of one row each.
  Sink big;
  double start = Now();
  method(c, 0, rows * kStep, big);
  const double big_s = Now() - start;
  Sink small;
  const int kQueries = 20'000;
  start = Now();
  for (int i = 0; i < kQueries; ++i) {
    const std::int64_t at = (i % rows) * kStep;
    method(c, at, at, small);
  }
  const double small_s = Now() - start;
  std::printf("%-12s %9.0f rows/s (%lld rows in %.2f s)   %6.1f us per one-row query\n", name,
              static_cast<double>(big.rows) / big_s, static_cast<long long>(big.rows), big_s,
              small_s / kQueries * 1e6);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_pg_fetch URI [ROWS]\n");
    return 2;
  }
  const std::int64_t rows = argc > 2 ? std::atoll(argv[2]) : 2'000'000;
  ConnectParams params;
  params.data_source = argv[1];
  auto attempt = quorvel::postgres::TryConnect(params);
  if (!attempt.connection) {
    std::fprintf(stderr, "cannot connect: %s\n", attempt.reason.c_str());
    return 1;
  }
  PgConnection& c = *attempt.connection;
  c.Execute(
      "DROP TABLE IF EXISTS fetch_bench; CREATE TABLE fetch_bench (tag_id integer, time_us bigint, "
      "value_real double precision, quality_text bytea, PRIMARY KEY (tag_id, time_us))");
  c.Execute(
      "INSERT INTO fetch_bench SELECT 1, g::bigint * 1000000, g * 0.5, 'Good NonSpecific' FROM "
      "generate_series(0, " +
      std::to_string(rows - 1) + ") g");
  c.Execute("VACUUM ANALYZE fetch_bench");
  c.Prepare("window", kSelect, 3);
  c.Prepare("batch", std::string(kSelect) + " LIMIT $4", 4);
  Measure("single-row", c, rows, SingleRow);
  Measure("cursor", c, rows, Cursor);
  Measure("keyset", c, rows, Keyset);
  c.Execute("DROP TABLE fetch_bench");
  return 0;
}
