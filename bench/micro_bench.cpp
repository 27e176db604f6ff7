// Micro-benchmarks of the per-row and per-query work of an export.

#include <benchmark/benchmark.h>

#include <charconv>
#include <string>

#include "src/export/export_file.h"
#include "src/export/query_text.h"
#include "src/historian/backend/testing/fake_provider.h"
#include "src/historian/file_archive/archive_provider.h"
#include "src/historian/file_archive/testing/archive_builder.h"
#include "src/historian/raw_data_query.h"
#include "src/platform/testing/fake_env.h"
#include "src/platform/testing/temp_dir.h"
#include "src/text/shortest_float.h"
#include "src/time/date_stamp.h"
#include "src/time/serial_date.h"
#include "src/time/testing/archive_time.h"
#include "src/time/timestamp.h"

namespace quorvel {
namespace {

using test_support::ArchiveBuilder;
using test_support::TempDir;
using test_support::UtcMicros;

// An Env whose files discard what is written, so that only the formatting
// is measured.
class DiscardingEnv : public FakeEnv {
 public:
  std::unique_ptr<WritableFile> CreateFile(const std::string&, CreateMode) override {
    return std::make_unique<Discard>();
  }

 private:
  struct Discard : WritableFile {
    void Append(std::string_view data) override { benchmark::DoNotOptimize(data.data()); }
    void Flush() override {}
    void Sync() override {}
    void Close() override {}
  };
};

// An Env whose files keep what is written the way the host's files do: in a
// buffer of 256 KiB that is emptied when full (where the host would hand it
// to the system), pieces of 32 KiB or more bypassing it. So the cost of
// handing lines to the file is measured with the formatting.
class BufferingEnv : public FakeEnv {
 public:
  std::unique_ptr<WritableFile> CreateFile(const std::string&, CreateMode) override {
    return std::make_unique<Buffer>();
  }

 private:
  struct Buffer : WritableFile {
    static constexpr std::size_t kSize = 256 * 1024;
    static constexpr std::size_t kDirect = 32 * 1024;
    Buffer() { data.reserve(kSize); }
    void Append(std::string_view piece) override {
      if (piece.size() >= kDirect) {
        benchmark::DoNotOptimize(piece.data());
        return;
      }
      if (data.size() + piece.size() > kSize) Flush();
      data.append(piece);
    }
    void Flush() override {
      benchmark::DoNotOptimize(data.data());
      data.clear();
    }
    void Sync() override {}
    void Close() override {}
    std::string data;
  };
};

// One export line of a float tag: `Files` is DiscardingEnv for the
// formatting alone, BufferingEnv for the formatting and the hand-over.
template <typename Files>
void BM_ExportLine(benchmark::State& state) {
  Files env;
  auto file = ExportFile::Create(env, "/work", "FIC101.PV");
  Timestamp time = TimestampFromCivil({2018, 2, 14, 0, 0, 0, 0});
  const Value quality(std::in_place_type<std::string_view>, "Good NonSpecific");
  float value = 12.34567f;
  for (auto _ : state) {
    file->WriteSample(time, Value(value), quality);
    time.micros += kMicrosPerSecond;
    value += 0.001f;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ExportLine<DiscardingEnv>)->Name("BM_ExportLine");
BENCHMARK(BM_ExportLine<BufferingEnv>)->Name("BM_ExportLineBuffered");

// The shortest text of a single-precision value: the export's own
// formatter beside the library's, on values like a measurement's.
template <bool kOwn>
void BM_FloatText(benchmark::State& state) {
  float value = 12.34567f;
  char text[32];
  for (auto _ : state) {
    if constexpr (kOwn) {
      benchmark::DoNotOptimize(WriteShortestFloat(text, value));
    } else {
      benchmark::DoNotOptimize(std::to_chars(text, text + sizeof text, value).ptr);
    }
    value += 0.001f;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FloatText<true>)->Name("BM_FloatText");
BENCHMARK(BM_FloatText<false>)->Name("BM_FloatTextStdToChars");

// The time stamp text: the writer that keeps the day's date text beside
// the plain function that writes the whole text every time.
template <bool kWriter>
void BM_TimestampText(benchmark::State& state) {
  TimestampWriter writer;
  Timestamp time = TimestampFromCivil({2018, 2, 14, 0, 0, 0, 0});
  char text[kMaxTimestampTextChars];
  for (auto _ : state) {
    if constexpr (kWriter) {
      benchmark::DoNotOptimize(writer.Write(text, time));
    } else {
      benchmark::DoNotOptimize(WriteTimestampText(text, time));
    }
    time.micros += kMicrosPerSecond;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TimestampText<true>)->Name("BM_TimestampText");
BENCHMARK(BM_TimestampText<false>)->Name("BM_TimestampTextPlain");

// A day of 1-second samples of one float tag in an archive file, read
// through the archive provider as the export reads it: one query, every
// field of every row. `kDaylightSaving` asks for the host's daylight-saving
// hour (a zone that keeps it from 2018-02-14 12:00 UTC on), which the reader
// looks up per quarter hour.
template <bool kDaylightSaving>
void BM_ArchivePass(benchmark::State& state) {
  TempDir dir;
  const std::string path = dir / "plant.qva";
  const std::int64_t start = UtcMicros(2018, 2, 14);
  {
    ArchiveBuilder archive(path);
    const std::int64_t tag = archive.AddTag("FIC101.PV", "float");
    float value = 12.34567f;
    for (std::int64_t s = 0; s < 86'400; ++s, value += 0.001f) {
      archive.AddSample(tag, start + s * kMicrosPerSecond, static_cast<double>(value));
    }
  }
  FakeEnv env;
  env.SetDaylightSaving([start](std::int64_t utc_seconds) {
    return utc_seconds * kMicrosPerSecond >= start + 12 * kMicrosPerHour;
  });
  const auto session = MakeArchiveOpener(env)(ConnectionTarget{path, "", ""});
  const std::string query = WindowQuery(
      BuildBaseQuery({"0", kDaylightSaving ? "true" : "false", "RawByTime", "Backward", "0"}),
      "2018-02-14 00:00:00", "2018-02-14 23:59:59", "FIC101.PV");
  std::int64_t rows = 0;
  for (auto _ : state) {
    const auto recordset = session->Execute(query);
    for (; !recordset->Eof(); recordset->MoveNext()) {
      benchmark::DoNotOptimize(&recordset->Field(0));
      benchmark::DoNotOptimize(&recordset->Field(1));
      benchmark::DoNotOptimize(&recordset->Field(2));
      ++rows;
    }
  }
  state.SetItemsProcessed(rows);
}
BENCHMARK(BM_ArchivePass<false>)->Name("BM_ArchivePass")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArchivePass<true>)
    ->Name("BM_ArchivePassDaylightSaving")
    ->Unit(benchmark::kMillisecond);

// The cost of a query beyond its rows: one short window of the same tag
// after the other, as the export asks for a tag's days.
void BM_ArchiveQuery(benchmark::State& state) {
  TempDir dir;
  const std::string path = dir / "plant.qva";
  const std::int64_t start = UtcMicros(2018, 2, 14);
  {
    ArchiveBuilder archive(path);
    const std::int64_t tag = archive.AddTag("FIC101.PV", "float");
    for (std::int64_t h = 0; h < 24 * 30; ++h)
      archive.AddSample(tag, start + h * kMicrosPerHour, 1.5);
  }
  FakeEnv env;
  const auto session = MakeArchiveOpener(env)(ConnectionTarget{path, "", ""});
  const std::string base = BuildBaseQuery({});
  std::vector<std::string> queries;
  for (int day = 0; day < 30; ++day) {
    char from[32];
    char to[32];
    const Timestamp midnight{kUnixEpochMicros + start + day * kMicrosPerDay};
    *WriteTimestampText(from, midnight) = '\0';
    *WriteTimestampText(to, Timestamp{midnight.micros + kMicrosPerHour}) = '\0';
    queries.push_back(WindowQuery(base, from, to, "FIC101.PV"));
  }
  std::size_t next = 0;
  for (auto _ : state) {
    const auto recordset = session->Execute(queries[next]);
    for (; !recordset->Eof(); recordset->MoveNext()) benchmark::DoNotOptimize(&recordset->Field(1));
    next = (next + 1) % queries.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ArchiveQuery);

void BM_ParseWindowQuery(benchmark::State& state) {
  const std::string query =
      WindowQuery(BuildBaseQuery({}), "2018-02-14 00:00:00", "2018-02-15 00:00:00", "FIC101.PV");
  for (auto _ : state) benchmark::DoNotOptimize(ParseRawDataQuery(query));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseWindowQuery);

void BM_SerialDateConversions(benchmark::State& state) {
  SerialDate date = SerialDateFromCivil(2018, 2, 14, 0, 0, 0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(ToTimestamp(date));
    benchmark::DoNotOptimize(ToCivil(date));
    date = AddDays(date, 1);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SerialDateConversions);

void BM_ParseDateStamp(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ParseDateStamp("201802140000"));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseDateStamp);

}  // namespace
}  // namespace quorvel
