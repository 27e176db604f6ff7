/*
 * Tests the export of tags on one connection, from the queries sent to the bytes of the finished
 * files, against a fake historian and a fake file system. Answers are queued in the order the
 * reader asks for them, newest window first, and the test then looks at the queries, the result
 * and the files left behind. A .csv file stands for a completed tag and a .part file for one that
 * was not, so many tests check which of the two exists. The later tests use ExportFile directly
 * for its naming, staging and cutting rules.
 */
#include "src/export/tag_export.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "src/export/export_file.h"
#include "src/export/line_writer.h"
#include "src/export/query_text.h"
#include "src/historian/backend/testing/fake_provider.h"
#include "src/platform/error.h"
#include "src/platform/testing/fake_env.h"
#include "src/time/serial_date.h"

namespace quorvel {
namespace {

// The first line of an export file, written even when the tag has no rows; lines end in CR LF.
const std::string kHeader = "tagName, TimeStamp, Value, Quality\r\n";

// A time in February 2018, the month of the fixture's windows; the parts left out are zero.
Timestamp At(int day, int hour, int minute = 0, int second = 0, int micro = 0) {
  return TimestampFromCivil({2018, 2, day, hour, minute, second, micro});
}

// The fields stand in the order the query selects them, TimeStamp, Value, Quality, because the
// reader takes them by index.
std::vector<Value> Row(Timestamp time, double value, std::string_view quality = "Good") {
  return {time, value, Text(quality)};
}

// The description of the Error that `action` throws; "no error" when it
// throws none.
template <typename Action>
std::string ErrorOf(Action&& action) {
  // Only Error is caught; an exception of another type leaves the function and fails the test.
  try {
    action();
  } catch (const Error& error) {
    return error.what();
  }
  return "no error";
}

class TagExportTest : public ::testing::Test {
 protected:
  // Three boundaries make two windows, since each window lies between two neighbours. The 15th at
  // midnight is the inner boundary: the end of the older window and the start of the newer one.
  TagExportTest() : connection_(historian_.Opener()) {
    connection_.SetConnectionString("Provider=ihOLEDB.iHistorian.1;Data Source=a.qva");
    connection_.Open();
    // Two windows: the 14th and the 15th of February.
    boundaries_ = {SerialDateFromCivil(2018, 2, 14, 0, 0, 0),
                   SerialDateFromCivil(2018, 2, 15, 0, 0, 0),
                   SerialDateFromCivil(2018, 2, 16, 0, 0, 0)};
  }

  // Finish is needed before the files are looked at, because the completer gives the .csv name on
  // its own time after ExportTag has returned. When ExportTag throws, Finish is skipped and the
  // exporter is destroyed as the exception passes through.
  TagExporter::Result Export(std::string_view tag) {
    TagExporter exporter(env_, connection_, "BASE", boundaries_, "/work");
    TagExporter::Result result = exporter.ExportTag(tag);
    exporter.Finish();
    return result;
  }

  // Exports T1 into `env` from a historian of its own, whose queries of the
  // newer and the older window return `newer` and `older`: each case of a
  // table starts afresh.
  TagExporter::Result ExportWindows(FakeEnv& env, const std::string& base_query,
                                    const FakeRows& newer, const FakeRows& older) const {
    FakeHistorian historian;
    Connection connection(historian.Opener());
    connection.SetConnectionString("Provider=ihOLEDB.iHistorian.1;Data Source=a");
    connection.Open();
    // The newer window's answer is queued first because its query is the first one run; swapped
    // answers would put the rows in the wrong windows.
    historian.Queue(FakeAnswer::Rows(newer));
    historian.Queue(FakeAnswer::Rows(older));
    TagExporter exporter(env, connection, base_query, boundaries_, "/work");
    TagExporter::Result result = exporter.ExportTag("T1");
    exporter.Finish();
    return result;
  }

  FakeEnv env_;
  FakeHistorian historian_;
  Connection connection_;
  DayBoundaries boundaries_;
  // The stamp is the fake clock's time, 2018-02-16 12:48:48, followed by the tag name.
  const std::string csv_ = "/work/20180216_124848_T1.csv";
};

TEST_F(TagExportTest, QueriesTheLatestWindowFirstAndWritesRowsInOrder) {
  historian_.Queue(FakeAnswer::Rows({Row(At(15, 18), 2.5), Row(At(15, 6), 2)}));
  historian_.Queue(FakeAnswer::Rows({Row(At(14, 12, 0, 0, 750000), 1, "Bad")}));
  const TagExporter::Result result = Export("T1");

  // The shared boundary, the 15th at midnight, appears in both texts: as the start of the first
  // query and as the end of the second.
  EXPECT_EQ(historian_.queries(),
            (std::vector<std::string>{"BASE AND TimeStamp BETWEEN '2018-02-15 00:00:00' AND "
                                      "'2018-02-16 00:00:00' AND TagName = T1",
                                      "BASE AND TimeStamp BETWEEN '2018-02-14 00:00:00' AND "
                                      "'2018-02-15 00:00:00' AND TagName = T1"}));
  EXPECT_EQ(result.sample_count, 3);
  EXPECT_EQ(result.file_path, csv_);
  // Rows keep the order in which the historian returned them. The last row's 750000 microseconds
  // do not show, as the file's time text stops at whole seconds.
  EXPECT_EQ(env_.FileContent(csv_), kHeader +
                                        "\"T1\",\"2018-02-15 18:00:00\",2.5,\"Good\"\r\n"
                                        "\"T1\",\"2018-02-15 06:00:00\",2,\"Good\"\r\n"
                                        "\"T1\",\"2018-02-14 12:00:00\",1,\"Bad\"\r\n");
  EXPECT_TRUE(env_.IsSynced(csv_));
  EXPECT_FALSE(env_.HasFile(csv_ + ".part"));
  // Although a window's query is sent along with the next one's, ReadWindows closes each recordset
  // before it takes the next, so one at most is open.
  EXPECT_EQ(historian_.max_open_recordsets(), 1u);
  EXPECT_EQ(historian_.open_recordsets(), 0u);
}

TEST_F(TagExportTest, SampleOnAnInnerBoundaryIsWrittenOnce) {
  // In the first case the newer window writes a row at its start, the 15th at midnight, so
  // newer_rows_at_boundary is 1. The older window then skips one row at that same time: four rows
  // come back and three are written. In the third case the count is 0, so nothing is skipped.
  const struct {
    const char* name;
    FakeRows newer;
    FakeRows older;
    std::int64_t expected_count;
    std::size_t lines_at_boundary;  // lines whose time text is the boundary's
  } cases[] = {
      {"backward: boundary last in the newer window, first in the older",
       {Row(At(15, 6), 2), Row(At(15, 0), 1)},
       {Row(At(15, 0), 1), Row(At(14, 6), 0)},
       3,
       1},
      {"forward: boundary first in the newer window, last in the older",
       {Row(At(15, 0), 1), Row(At(15, 6), 2)},
       {Row(At(14, 6), 0), Row(At(15, 0), 1)},
       3,
       1},
      {"the newer window did not return the boundary row: it is kept",
       {Row(At(15, 6), 2)},
       {Row(At(15, 0), 1), Row(At(14, 6), 0)},
       3,
       1},
      {"a row a microsecond after the boundary is another sample",
       {Row(At(15, 0, 0, 0, 1), 2)},
       {Row(At(15, 0), 1)},
       2,
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEnv env;
    EXPECT_EQ(ExportWindows(env, "BASE", c.newer, c.older).sample_count, c.expected_count);
    const std::string content = env.FileContent(csv_);
    std::size_t at_boundary = 0;
    // The closing quote in the search text ties the match to the end of the time field. The last
    // case expects two matches because its times differ by a microsecond, which the text does not
    // show.
    for (std::size_t p = content.find("2018-02-15 00:00:00\""); p != std::string::npos;
         p = content.find("2018-02-15 00:00:00\"", p + 1)) {
      ++at_boundary;
    }
    EXPECT_EQ(at_boundary, c.lines_at_boundary) << content;
  }
}

TEST_F(TagExportTest, FailureInsideATagKeepsItsRowsInThePartFile) {
  // The first window's row is read before the second query fails. The reader then lets the writer
  // finish what it holds before it passes the error on, which is how the row gets into the .part
  // file.
  historian_.Queue(FakeAnswer::Rows({Row(At(15, 6), 2)}));
  historian_.Queue(FakeAnswer::QueryError("query: numberOfSamples must be a whole number"));
  EXPECT_EQ(ErrorOf([&] { Export("T1"); }), "query: numberOfSamples must be a whole number");
  EXPECT_FALSE(env_.HasFile(csv_));
  EXPECT_EQ(env_.FileContent(csv_ + ".part"),
            kHeader + "\"T1\",\"2018-02-15 06:00:00\",2,\"Good\"\r\n");
}

TEST_F(TagExportTest, DiskFullEndsTheTagWithTheSystemsReason) {
  // The limit admits the header and ten bytes more, so the disk fills inside the first row's line.
  env_.FailWritesAfter(csv_ + ".part", kHeader.size() + 10, "No space left on device");
  historian_.Queue(FakeAnswer::Rows({Row(At(15, 6), 2), Row(At(15, 5), 3)}));
  EXPECT_EQ(ErrorOf([&] { Export("T1"); }),
            "cannot write '" + csv_ + ".part': No space left on device");
  EXPECT_FALSE(env_.HasFile(csv_));
}

TEST_F(TagExportTest, FailingSyncLeavesNoCompleteLookingFile) {
  // The fault lies in closing the file, which the completer does after ExportTag has handed it
  // over. With a single tag the error therefore comes out of Finish, and the file keeps its .part
  // name.
  env_.FailClose(csv_ + ".part", "Input/output error");
  EXPECT_EQ(ErrorOf([&] { Export("T1"); }), "cannot write '" + csv_ + ".part': Input/output error");
  EXPECT_FALSE(env_.HasFile(csv_));
  EXPECT_TRUE(env_.HasFile(csv_ + ".part"));
}

TEST_F(TagExportTest, FailingSyncOfATagIsReportedByTheNextAndEndsIt) {
  const std::string first = "/work/20180216_124848_T1.csv";
  const std::string second = "/work/20180216_124848_T2.csv";
  env_.FailClose(first + ".part", "Input/output error");
  historian_.Queue(FakeAnswer::Rows({Row(At(15, 6), 1)}));
  // Each tag takes two answers, one per window; an empty one for the older window keeps the second
  // tag's rows from being used up by the first.
  historian_.Queue(FakeAnswer::Rows({}));
  historian_.Queue(FakeAnswer::Rows({Row(At(15, 6), 2)}));
  historian_.Queue(FakeAnswer::Rows({}));
  TagExporter exporter(env_, connection_, "BASE", boundaries_, "/work");
  exporter.ExportTag("T1");
  // T1's failure surfaces when T2's file is handed to the completer, after T2 has been read in
  // full, so the message names T1's file although T2 was being exported.
  EXPECT_EQ(ErrorOf([&] { exporter.ExportTag("T2"); }),
            "cannot write '" + first + ".part': Input/output error");
  // Neither file looks complete; the second keeps its rows.
  EXPECT_FALSE(env_.HasFile(first));
  EXPECT_FALSE(env_.HasFile(second));
  EXPECT_EQ(env_.FileContent(second + ".part"),
            kHeader + "\"T2\",\"2018-02-15 06:00:00\",2,\"Good\"\r\n");
  // The failure was already thrown by ExportTag, so it must not be reported a second time.
  EXPECT_EQ(exporter.FinishAfterFailure(), nullptr);
}

TEST_F(TagExportTest, FailureAfterAFinishedTagStillCompletesThatTagsFile) {
  historian_.Queue(FakeAnswer::Rows({Row(At(15, 6), 1)}));
  historian_.Queue(FakeAnswer::Rows({}));
  historian_.Queue(FakeAnswer::QueryError("lost connection"));
  TagExporter exporter(env_, connection_, "BASE", boundaries_, "/work");
  exporter.ExportTag("T1");
  EXPECT_EQ(ErrorOf([&] { exporter.ExportTag("T2"); }), "lost connection");
  // Waits for T1's file, which was handed over before T2 failed; without this call the checks
  // below could run before the rename. Null means that T1 itself had no failure.
  EXPECT_EQ(exporter.FinishAfterFailure(), nullptr);
  EXPECT_TRUE(env_.IsSynced(csv_));
  // T2's first query failed before its file was made.
  EXPECT_EQ(env_.FilesIn("/work"), std::vector<std::string>{csv_});
}

// Rows enough for several blocks of the connection's writer (RowBlock),
// newest first in the 15th's window: mostly short qualities, some empty,
// and now and then one longer than a block's text room.
FakeRows ManyRows(int count, bool long_texts = true) {
  std::vector<std::vector<Value>> rows;
  // Longer than a block's whole text room, so such a text cannot fit even into an empty block.
  const std::string long_quality(RowBlock::kTextBytes + 100, 'q');
  for (int i = 0; i < count; ++i) {
    std::string_view quality = i % 3 == 0 ? "Good" : "Uncertain";
    if (long_texts && i % 1000 == 999) quality = long_quality;
    // This test comes last and so wins over the long text: row 5999 would be long, but 5999 is 7
    // times 857 and its quality is empty.
    if (i % 7 == 0) quality = "";
    // Row i lies i + 1 seconds before the end of the 15th: row 0 is at 23:59:59, row 1 at
    // 23:59:58. No row falls on the window's upper boundary.
    rows.push_back(Row(Timestamp{At(16, 0).micros - (i + 1) * kMicrosPerSecond}, i * 0.5, quality));
  }
  return FakeRows(rows);
}

// What the tag's file holds when the same rows are written straight into an
// ExportFile with the same fault, on one thread, stopping at the first
// failed write: the file as it was before the rows had a thread of their
// own.
std::string WrittenOnOneThread(const FakeRows& rows, std::size_t write_limit) {
  FakeEnv env;
  const std::string part = "/work/20180216_124848_T1.csv.part";
  // A limit of 0 sets no fault, so the result is then the whole file.
  if (write_limit > 0) env.FailWritesAfter(part, write_limit, "No space left on device");
  VectorRecordset recordset(rows);
  try {
    // Complete is not called, so the file stays under its .part name in this environment of its
    // own, whether or not a write failed.
    const std::unique_ptr<ExportFile> file = ExportFile::Create(env, "/work", "T1");
    for (; !recordset.Eof(); recordset.MoveNext()) {
      file->WriteSample(std::get<Timestamp>(recordset.Field(0)), recordset.Field(1),
                        recordset.Field(2));
    }
    file->FinishWriting();
  } catch (const Error&) {
  }
  // The error is dropped above because what counts is the content up to the failed write, which
  // the threaded export must match byte for byte.
  return env.FileContent(part);
}

TEST_F(TagExportTest, RowsOfManyBlocksReachTheFileInOrderWhateverFails) {
  const FakeRows rows = ManyRows(3 * static_cast<int>(RowBlock::kRows) + 123);
  // Short texts only: the window's last block, which the writer's thread
  // takes once the reading is done, holds more lines than the file stages,
  // so that the disk fills while it is written.
  const FakeRows short_rows = ManyRows(static_cast<int>(RowBlock::kRows) + 2'500, false);
  // A line here takes about 40 bytes, so the 2,500 rows beyond the full block come to some 100,000
  // bytes. A limit 80,000 bytes before the end of the file thus falls among the last block's
  // lines.
  const std::size_t in_last_block = WrittenOnOneThread(short_rows, 0).size() - 80'000;
  const std::string disk_full = "cannot write '" + csv_ + ".part': No space left on device";
  const struct {
    const char* name;
    const FakeRows& rows;
    std::size_t write_limit;  // 0: the disk takes every byte
    bool reading_fails;       // after the window's last row
    std::string expected_error;
  } cases[] = {
      {"every row written", rows, 0, false, "no error"},
      {"the disk fills in the middle of the window", rows, 150'000, false, disk_full},
      {"the disk fills in the window's last rows", short_rows, in_last_block, false, disk_full},
      {"reading fails: every row read before it is written", rows, 0, true, "lost connection"},
      {"the disk fills before reading fails: the write's error is the tag's", rows, 150'000, true,
       disk_full},
  };
  // The host may not say how many processors the run may use (0), or say
  // one, where the rows are written by the reading thread itself.
  for (const int processors : {0, 1, 4}) {
    // Each case runs with each processor count on a new environment and historian, so no fault or
    // queued answer carries over to the next.
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", processors " + std::to_string(processors));
      FakeEnv env;
      env.SetUsableProcessors(processors);
      if (c.write_limit > 0)
        env.FailWritesAfter(csv_ + ".part", c.write_limit, "No space left on device");
      FakeHistorian historian;
      Connection connection(historian.Opener());
      connection.SetConnectionString("Provider=ihOLEDB.iHistorian.1;Data Source=a");
      connection.Open();
      historian.Queue(c.reading_fails ? FakeAnswer::ReadingError(c.rows, "lost connection")
                                      : FakeAnswer::Rows(c.rows));
      // The older window is empty, so the rows of the newer one make up the whole file.
      historian.Queue(FakeAnswer::Rows({}));
      TagExporter exporter(env, connection, "BASE", boundaries_, "/work");
      // Both calls share one expectation: a read or write error ends ExportTag and Finish is not
      // reached, while a success needs Finish for the .csv name. When the disk is full and the
      // reading fails too, the reader must pass on the write's error.
      EXPECT_EQ(ErrorOf([&] {
                  exporter.ExportTag("T1");
                  exporter.Finish();
                }),
                c.expected_error);
      const bool whole = c.expected_error == "no error";
      EXPECT_EQ(env.HasFile(csv_), whole);
      // Comparing inside EXPECT_TRUE keeps a mismatch from printing two very large texts.
      EXPECT_TRUE(env.FileContent(whole ? csv_ : csv_ + ".part") ==
                  WrittenOnOneThread(c.rows, c.write_limit));
      // Holds for the failing cases too: a recordset left open by an exception must be released by
      // its owner.
      EXPECT_EQ(historian.open_recordsets(), 0u);
    }
  }
}

TEST_F(TagExportTest, TimeStampThatIsNotADateTimeIsAnError) {
  // The query itself succeeds; the text is refused when the reader takes the row's time, by which
  // point the tag's file has been made.
  historian_.Queue(FakeAnswer::Rows({{Text("yesterday"), 1.0, Text("Good")}}));
  EXPECT_EQ(ErrorOf([&] { Export("T1"); }),
            "the historian returned a TimeStamp that is not a date-time for tag 'T1'");
}

TEST_F(TagExportTest, WindowThatReturnedTheSampleLimitIsReported) {
  QueryOptions options;
  // With the default sampling mode, which limits by number, this makes the limit two rows per
  // window.
  options.number_of_samples = "2";
  const std::string base = BuildBaseQuery(options);
  const TagExporter::WindowTexts newer{"2018-02-15 00:00:00", "2018-02-16 00:00:00"};
  const TagExporter::WindowTexts older{"2018-02-14 00:00:00", "2018-02-15 00:00:00"};
  const struct {
    const char* name;
    std::string base_query;
    FakeRows newer;
    FakeRows older;
    std::vector<TagExporter::WindowTexts> expected;
  } cases[] = {
      {"both windows below the limit", base, {Row(At(15, 6), 2)}, {Row(At(14, 6), 1)}, {}},
      {"a window holding exactly the limit's number",
       base,
       {Row(At(15, 6), 2), Row(At(15, 5), 1)},
       {Row(At(14, 6), 1)},
       {newer}},
      {"both windows, newest first",
       base,
       {Row(At(15, 6), 2), Row(At(15, 5), 1)},
       {Row(At(14, 6), 2), Row(At(14, 5), 1)},
       {newer, older}},
      {"rows are counted before the boundary sample already written is skipped",
       base,
       {Row(At(15, 6), 2), Row(At(15, 0), 1)},
       {Row(At(15, 0), 1), Row(At(14, 6), 0)},
       {newer, older}},
      {"no limit with RawByTime",
       BuildBaseQuery({.sampling_mode = "RawByTime", .number_of_samples = "2"}),
       {Row(At(15, 6), 2), Row(At(15, 5), 1)},
       {},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEnv env;
    // The limit is compared with the rows returned, not with those written. In the boundary case
    // the older window returns two rows and writes one, and 2 reaches the limit of 2, so it is
    // reported.
    EXPECT_EQ(ExportWindows(env, c.base_query, c.newer, c.older).windows_at_limit, c.expected);
  }
}

TEST_F(TagExportTest, RejectedQueryLeavesNoFileBehind) {
  historian_.Queue(
      FakeAnswer::QueryError("query: Direction 'Sideways' is not Backward or Forward"));
  EXPECT_EQ(ErrorOf([&] { Export("T1"); }),
            "query: Direction 'Sideways' is not Backward or Forward");
  // Not even a .part file may exist, because the reader asks for the file only after the first
  // query has answered.
  EXPECT_EQ(env_.FilesIn("/work"), std::vector<std::string>{});
}

TEST_F(TagExportTest, PeriodWithoutWindowsGivesAHeaderOnlyFileAndNoQuery) {
  // A single boundary has no neighbour to form a window with, so the reader has nothing to query
  // and goes straight to making the file.
  boundaries_ = {SerialDateFromCivil(2018, 2, 14, 0, 0, 0)};
  const TagExporter::Result result = Export("T1");
  EXPECT_EQ(result.sample_count, 0);
  EXPECT_TRUE(historian_.queries().empty());
  EXPECT_EQ(env_.FileContent(csv_), kHeader);
}

// Forces the interleaving in which the completer's rename of a tag's file
// lands between the next tag's name check and its create: the rename waits
// until the exporter has checked a second export name, and the second
// create waits until the rename is done. When the order cannot be had
// within the guard time, the waits give up and order_forced() is false.
class RenameBetweenNameCheckAndCreateEnv : public FakeEnv {
 public:
  // Counts the checks of export names, which end in .csv; a .csv.part path does not match. The
  // base class is asked before the lock is taken, so order_mutex_ is not held during its work.
  bool PathExists(const std::string& path) override {
    const bool exists = FakeEnv::PathExists(path);
    // Only the exporter's own checks count, not those FakeEnv makes inside
    // its other calls.
    if (path.ends_with(".csv") && std::this_thread::get_id() == exporter_thread_) {
      const std::lock_guard lock(order_mutex_);
      ++name_checks_;
      order_changed_.notify_all();
    }
    return exists;
  }
  std::unique_ptr<WritableFile> CreateFile(const std::string& path, CreateMode mode) override {
    // The counter moves only for .part files, since the suffix is tested first. The first tag's
    // create passes at once; the second one waits for the rename.
    if (path.ends_with(".csv.part") && ++part_creates_ == 2) {
      std::unique_lock lock(order_mutex_);
      if (!order_changed_.wait_for(lock, kGuard, [this] { return renamed_; })) forced_ = false;
    }
    return FakeEnv::CreateFile(path, mode);
  }
  void RenameNoReplace(const std::string& from, const std::string& to) override {
    {
      // The inner block gives the lock up before the rename itself. By the time the second tag's
      // file is renamed, the count has already reached two, so that call does not wait.
      std::unique_lock lock(order_mutex_);
      if (!order_changed_.wait_for(lock, kGuard, [this] { return name_checks_ >= 2; })) {
        forced_ = false;
      }
    }
    // Renamed or refused, the rename has landed.
    struct Landed {
      // The destructor runs after the rename below, whether it returns or throws, so that a
      // refused rename also wakes the waiting create instead of leaving it to the guard time.
      RenameBetweenNameCheckAndCreateEnv& env;
      ~Landed() {
        const std::lock_guard lock(env.order_mutex_);
        env.renamed_ = true;
        env.order_changed_.notify_all();
      }
    } landed{*this};
    FakeEnv::RenameNoReplace(from, to);
  }
  bool order_forced() {
    // Either thread may clear forced_, so it is read under the lock.
    const std::lock_guard lock(order_mutex_);
    return forced_;
  }

 private:
  // Bounds each wait, so an order that cannot be had ends in a failed expectation and not in a
  // hanging test.
  static constexpr std::chrono::seconds kGuard{20};
  // Taken at construction, so the environment must be made on the thread that later calls
  // ExportTag.
  const std::thread::id exporter_thread_ = std::this_thread::get_id();
  std::mutex order_mutex_;
  std::condition_variable order_changed_;
  int name_checks_ = 0;   // guarded by order_mutex_
  bool renamed_ = false;  // guarded by order_mutex_
  bool forced_ = true;    // guarded by order_mutex_
  int part_creates_ = 0;  // the exporter's thread only
};

TEST(ExportFileNameRaceTest, WorkersRenameBetweenTheNameCheckAndTheCreateOfTheNextTag) {
  // "A:B" and "AB" give the same file name; the second tag must not take it
  // while the first tag's file is still on its way to it.
  RenameBetweenNameCheckAndCreateEnv env;
  FakeHistorian historian;
  Connection connection(historian.Opener());
  connection.SetConnectionString("Provider=ihOLEDB.iHistorian.1;Data Source=a");
  connection.Open();
  historian.Queue(FakeAnswer::Rows({Row(At(15, 6), 1)}));
  historian.Queue(FakeAnswer::Rows({Row(At(15, 6), 2)}));
  // One window, hence one answer per tag.
  const DayBoundaries one_day = {SerialDateFromCivil(2018, 2, 15, 0, 0, 0),
                                 SerialDateFromCivil(2018, 2, 16, 0, 0, 0)};
  TagExporter exporter(env, connection, "BASE", one_day, "/work");
  EXPECT_EQ(exporter.ExportTag("A:B").file_path, "/work/20180216_124848_AB.csv");
  // The stamp has moved on by a second, from 48 to 49, because the name at 48 belongs to the first
  // tag.
  EXPECT_EQ(exporter.ExportTag("AB").file_path, "/work/20180216_124849_AB.csv");
  // A clash between the two names would show here, as a refused rename of the second file.
  EXPECT_NO_THROW(exporter.Finish());
  EXPECT_TRUE(env.order_forced()) << "the rename did not come between the check and the create";
  EXPECT_EQ(env.FilesIn("/work"), (std::vector<std::string>{"/work/20180216_124848_AB.csv",
                                                            "/work/20180216_124849_AB.csv"}));
  EXPECT_EQ(env.FileContent("/work/20180216_124848_AB.csv"),
            kHeader + "\"A:B\",\"2018-02-15 06:00:00\",1,\"Good\"\r\n");
  EXPECT_EQ(env.FileContent("/work/20180216_124849_AB.csv"),
            kHeader + "\"AB\",\"2018-02-15 06:00:00\",2,\"Good\"\r\n");
}

TEST(ExportFileTest, NameTakenMovesToALaterSecond) {
  FakeEnv env;
  env.AddFile("/work/20180216_124848_T1.csv", "earlier export");
  // A leftover .part file blocks a name just as a finished file does: 48 is taken by the .csv, 49
  // by the .part, and the new file gets 50.
  env.AddFile("/work/20180216_124849_T1.csv.part", "a run that failed");
  auto file = ExportFile::Create(env, "/work", "T1");
  file->Complete();
  EXPECT_EQ(file->final_path(), "/work/20180216_124850_T1.csv");
  EXPECT_EQ(env.FileContent("/work/20180216_124848_T1.csv"), "earlier export");
  EXPECT_EQ(env.FileContent("/work/20180216_124850_T1.csv"), kHeader);
}

TEST(ExportFileTest, StagingFileGetsItsNameOnlyWhenClaimed) {
  FakeEnv env;
  // The name with number 0 is taken, so the staging file below gets number 1 and this one stays as
  // it is.
  env.AddFile("/work/.quorvel-staging-7-0", "a run killed before");
  env.AddFile("/work/20180216_124848_T1.csv", "earlier export");
  auto file = ExportFile::CreateStaging(env, "/work", "T1", "7");
  EXPECT_EQ(file->staging_path(), "/work/.quorvel-staging-7-1");
  file->WriteSample(At(15, 6), 2.5, Text("Good"));
  file->Park();
  // A parked file already holds its rows but has no export name until Claim.
  EXPECT_EQ(file->final_path(), "");
  // The name of the next second is held by a file on its way to it.
  file->Claim([](const std::string& path) { return path == "/work/20180216_124849_T1.csv"; });
  // Claim passes over both kinds of taken name: 48 exists in the directory, and 49 is refused by
  // the function given to it.
  EXPECT_EQ(file->final_path(), "/work/20180216_124850_T1.csv");
  EXPECT_EQ(file->staging_path(), "");
  EXPECT_EQ(env.FileContent(file->part_path()),
            kHeader + "\"T1\",\"2018-02-15 06:00:00\",2.5,\"Good\"\r\n");
  file->Complete();
  EXPECT_EQ(env.FilesIn("/work"),
            (std::vector<std::string>{"/work/.quorvel-staging-7-0", "/work/20180216_124848_T1.csv",
                                      "/work/20180216_124850_T1.csv"}));
}

TEST(ExportFileTest, DiscardRemovesAStagingFileAndNothingElse) {
  FakeEnv env;
  auto staged = ExportFile::CreateStaging(env, "/work", "T1", "1");
  staged->Discard();
  auto claimed = ExportFile::CreateStaging(env, "/work", "T2", "2");
  claimed->Park();
  // An empty function is accepted and means that no name is held by another file.
  claimed->Claim({});
  // Once claimed, the file is a tag's .part file, whose rows must outlast a failure, so Discard
  // leaves it in place.
  claimed->Discard();
  EXPECT_EQ(env.FilesIn("/work"), std::vector<std::string>{"/work/20180216_124848_T2.csv.part"});
}

TEST(ExportFileTest, LinesAreWholeForTagNamesOfAnyLength) {
  // The line is whole whatever the length of the name, empty included.
  for (const std::size_t length : {0u, 1u, 27u, 28u, 29u, 200u}) {
    SCOPED_TRACE(length);
    FakeEnv env;
    const std::string tag(length, 'x');
    auto file = ExportFile::Create(env, "/work", tag);
    file->WriteSample(At(15, 6), 2.5, Text(""));
    // An empty value leaves nothing between its commas, whereas the empty quality above is written
    // as a pair of quotes.
    file->WriteSample(At(15, 5), EmptyValue{}, Text("Good"));
    file->Complete();
    EXPECT_EQ(env.FileContent(file->final_path()),
              kHeader + "\"" + tag + "\",\"2018-02-15 06:00:00\",2.5,\"\"\r\n\"" + tag +
                  "\",\"2018-02-15 05:00:00\",,\"Good\"\r\n");
  }
}

TEST(ExportFileTest, NameIsStampAndTagWithoutIllegalCharacters) {
  const CivilTime created{2018, 3, 5, 7, 9, 3, 0};
  const struct {
    const char* tag;
    const char* expected;
  } cases[] = {
      {"T1", "20180305_070903_T1.csv"},
      {"A/B:C", "20180305_070903_ABC.csv"},
      {"a\\b*c?d\"e<f>g|h", "20180305_070903_abcdefgh.csv"},
      {"", "20180305_070903_.csv"},
      {" spaced ", "20180305_070903_ spaced .csv"},
  };
  // Characters not allowed in a file name are dropped, not replaced, so different tags can share a
  // name. Spaces stay, and an empty tag leaves the stamp with its underscore.
  for (const auto& c : cases) EXPECT_EQ(ExportFileName(created, c.tag), c.expected);
}

// Regression: a tag name of 231 bytes or more made a file name longer than
// the file system takes (255 bytes for ".part" and all), and the run failed.
TEST(ExportFileTest, ANameTooLongForTheFileSystemIsCutAtACharacterBoundary) {
  const CivilTime created{2018, 3, 5, 7, 9, 3, 0};
  // The stamp takes 16 bytes, .csv 4 and .part 5, which leaves 230 of the 255 bytes for the tag.
  const std::string stamp = "20180305_070903_";
  const std::string e_acute = "\xc3\xa9";       // two bytes
  const std::string euro = "\xe2\x82\xac";      // three bytes
  const std::string clef = "\xf0\x9d\x84\x9e";  // four bytes
  // A character that would cross the limit is left out whole: 229 letters and a two-byte character
  // make 231 bytes, so 229 are kept, while 228 and the same character make exactly 230 and only
  // the b is lost.
  const struct {
    std::string tag;
    std::string kept;  // of the tag, in the name
  } cases[] = {
      {std::string(230, 'a'), std::string(230, 'a')},
      {std::string(231, 'a'), std::string(230, 'a')},
      {std::string(254, 'a'), std::string(230, 'a')},
      {std::string(229, 'a') + e_acute, std::string(229, 'a')},
      {std::string(228, 'a') + e_acute + "b", std::string(228, 'a') + e_acute},
      {std::string(228, 'a') + euro, std::string(228, 'a')},
      {std::string(227, 'a') + clef, std::string(227, 'a')},
      {std::string(226, 'a') + clef + "b", std::string(226, 'a') + clef},
      // Removed characters do not count; bytes that are not UTF-8 are cut
      // where the limit falls.
      {std::string(20, '/') + std::string(240, 'a'), std::string(230, 'a')},
      {std::string(225, 'a') + std::string(10, '\x80'),
       std::string(225, 'a') + "\x80\x80\x80\x80\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag.size());
    const std::string name = ExportFileName(created, c.tag);
    EXPECT_EQ(name, stamp + c.kept + ".csv");
    // The .part suffix counts towards the limit because the file carries it while it is being
    // written.
    EXPECT_LE(name.size() + ExportFile::kPartSuffix.size(), kMaxExportNameBytes);
  }
}

TEST(ExportFileTest, CutNamesThatCollideNeverOverwriteEachOther) {
  FakeEnv env;
  // The tags differ only in byte 241, beyond the 230 that are kept, so both are cut to the same
  // name and the second must move to the next second.
  const std::string common(240, 'x');
  auto first = ExportFile::Create(env, "/work", common + "1");
  first->WriteSample(At(15, 6), 1.0, Text("Good"));
  first->Complete();
  auto second = ExportFile::Create(env, "/work", common + "2");
  second->WriteSample(At(15, 6), 2.0, Text("Good"));
  second->Complete();
  const std::string kept(230, 'x');
  EXPECT_EQ(first->final_path(), "/work/20180216_124848_" + kept + ".csv");
  EXPECT_EQ(second->final_path(), "/work/20180216_124849_" + kept + ".csv");
  // The rows carry the whole names.
  EXPECT_EQ(env.FileContent(first->final_path()),
            kHeader + "\"" + common + "1\",\"2018-02-15 06:00:00\",1,\"Good\"\r\n");
  EXPECT_EQ(env.FileContent(second->final_path()),
            kHeader + "\"" + common + "2\",\"2018-02-15 06:00:00\",2,\"Good\"\r\n");
}

TEST(ExportFileTest, MissingDirectoryIsAnError) {
  FakeEnv env;
  // The message names the .part path, since that is the file Create makes.
  EXPECT_EQ(ErrorOf([&] { ExportFile::Create(env, "/work/missing", "T1"); }),
            "cannot create '/work/missing/20180216_124848_T1.csv.part': No such file or directory");
}

}  // namespace
}  // namespace quorvel
