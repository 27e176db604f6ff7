/*
 * Runs ImportCsv end to end against an archive file in a temporary directory: a test builds a CSV
 * text in memory, imports it, then compares the stored rows, read back through SQL as one string,
 * or the problems carried by the ImportRejected it caught. The fixture makes a new archive for
 * each test, so no sample leaks from one test to another. A derived fixture swaps the host's zone
 * for a fake one with a summer time period. Messages are compared word for word, so a change of
 * wording in the importer or the line parser has to be repeated here.
 */
#include "tools/archive/import/csv_import.h"

#include <gtest/gtest.h>

#include <functional>

#include "src/historian/file_archive/write/archive_file.h"
#include "src/platform/host_env.h"
#include "src/platform/testing/fake_env.h"
#include "src/platform/testing/temp_dir.h"
#include "src/time/utc_time.h"

namespace quorvel {
namespace {

using test_support::TempDir;

// The export form is recognised by these exact names, case included; blanks after the commas are
// trimmed before the comparison.
constexpr const char* kHeader = "tagName, TimeStamp, Value, Quality\r\n";

class CsvImportTest : public ::testing::Test {
 protected:
  // Samples() and UtcSamples() sort by tag id, so the expected strings below list tags in the
  // order they are added here: F, D, I, B, S, W. A tag added in the middle could change that
  // order.
  void SetUp() override {
    archive_ = ArchiveFile::Create(*env_, dir_ / "a.qva");
    archive_->AddTag("F", ValueType::kFloat, "");
    archive_->AddTag("D", ValueType::kDouble, "");
    archive_->AddTag("I", ValueType::kInt16, "");
    archive_->AddTag("B", ValueType::kBool, "");
    archive_->AddTag("S", ValueType::kText, "");
    archive_->AddTag("W", ValueType::kDateTime, "");
  }

  // The zone goes through zone_ rather than env_, so that a derived fixture can import under
  // another clock while the archive keeps the environment it was created with.
  std::int64_t Import(const std::string& content, ImportOptions options = {}) {
    return ImportCsv(*archive_, *zone_, "in.csv", content, options, nullptr);
  }
  // Suits files with a single problem, whose description is that problem alone. Other exceptions
  // are not caught and fail the test; the fixed text at the end makes a missing rejection show up
  // as a plain mismatch.
  std::string Rejection(const std::string& content, ImportOptions options = {}) {
    try {
      Import(content, options);
    } catch (const ImportRejected& e) {
      return e.what();
    }
    return "(not rejected)";
  }
  // Every sample as "tag@seconds=value/quality", by tag and time.
  std::string Samples() {
    // 1518566400 is 2018-02-14T00:00:00Z, so a sample at 00:00:10 prints as @10. The division is
    // between integers and drops fractions of a second. quote() shows how a value is stored: 1.0
    // is a real, 1 an integer, '1' a text, NULL no value. With no samples, group_concat still
    // gives one row, which the tests expect to read as an empty string.
    Statement rows = archive_->database().Prepare(
        "SELECT group_concat(entry, ' ') FROM (SELECT t.name || '@' || (s.time_us / 1000000 - "
        "1518566400) || '=' || quote(s.value) || '/' || quote(s.quality) AS entry FROM sample s "
        "JOIN tag t ON t.id = s.tag_id ORDER BY t.id, s.time_us)");
    return rows.Step() ? std::string(rows.ColumnText(0)) : "";
  }

  // Every sample as "tag@time=value", by tag and time, the time in UTC.
  std::string UtcSamples() {
    // Leaves the quality out but prints the whole instant, for tests in which the date or a shift
    // of hours matters.
    Statement rows = archive_->database().Prepare(
        "SELECT t.name, s.time_us, quote(s.value) FROM sample s JOIN tag t ON t.id = s.tag_id "
        "ORDER BY t.id, s.time_us");
    std::string text;
    while (rows.Step()) {
      text += (text.empty() ? "" : " ") + std::string(rows.ColumnText(0)) + "@" +
              FormatIsoTime(rows.ColumnInt64(1)) + "=" + std::string(rows.ColumnText(2));
    }
    return text;
  }

  // Members are destroyed in reverse order, so the archive goes before the environment it was
  // created with and before the directory that holds its file. zone_ is initialised from env_ and
  // has to stay below it.
  TempDir dir_;
  std::unique_ptr<Env> env_ = MakeHostEnv("quorvel-archive");
  Env* zone_ = env_.get();  // the host's time zone for the import
  std::unique_ptr<ArchiveFile> archive_;
};

TEST_F(CsvImportTest, StoresEveryValueKindOfAnExportFile) {
  // The text value a, "b" holds a comma and quotes that are not doubled, as the export form leaves
  // them: the value runs from its first quote to the last one before the quality. The blank line
  // adds no sample, which leaves seven, and the last line ends with LF alone to show that both
  // line ends may occur in one file.
  const std::string file = std::string(kHeader) +
                           "\"F\",\"2018-02-14 00:00:10\",12.5,\"Good NonSpecific\"\r\n"
                           "\"F\",\"2018-02-14 00:00:20\",#NULL#,\"Bad NotConnected\"\r\n"
                           "\"D\",\"2018-02-14 00:00:10\",-1e+20,192\r\n"
                           "\"I\",\"2018-02-14 00:00:10\",-7,\"Good NonSpecific\"\r\n"
                           "\"B\",\"2018-02-14 00:00:10\",#FALSE#,\"Good NonSpecific\"\r\n"
                           "\"S\",\"2018-02-14 00:00:10\",\"a, \"b\"\",\"Good NonSpecific\"\r\n"
                           "\r\n"
                           "\"W\",\"2018-02-14 00:00:10\",#2018-02-14 00:00:05#,\"Good\"\n";
  EXPECT_EQ(Import(file), 7);
  EXPECT_EQ(Samples(),
            "F@10=12.5/'Good NonSpecific' F@20=NULL/'Bad NotConnected' D@10=-1.0e+20/192 "
            "I@10=-7/'Good NonSpecific' B@10=0/'Good NonSpecific' "
            "S@10='a, \"b\"'/'Good NonSpecific' W@10=1518566405000000/'Good'");
}

// UTC = shown + bias, so with -60 the shown 01:00:10 is stored as 00:00:10. The date-time value is
// shifted in the same way: 01:00:00 becomes midnight, 1518566400 seconds.
TEST_F(CsvImportTest, TimezoneTurnsShownTimesIntoUtc) {
  ImportOptions options;
  options.bias_minutes = -60;  // shown one hour ahead of UTC
  Import(std::string(kHeader) + "\"W\",\"2018-02-14 01:00:10\",#2018-02-14 01:00:00#,0\r\n",
         options);
  EXPECT_EQ(Samples(), "W@10=1518566400000000/0");
}

TEST_F(CsvImportTest, TimezoneAppliesToPlainTimesWithoutAZone) {
  ImportOptions options;
  options.bias_minutes = -60;
  // The bias applies just where a time has no zone of its own: 01:00:10 moves to 00:00:10Z, while
  // 00:00:20Z stays and 02:00:30+02:00 becomes 00:00:30Z by its own offset. The two W rows show
  // the same rule for values, whose results lie one hour (3600 seconds) apart.
  EXPECT_EQ(Import("tag,time,value\n"
                   "F,2018-02-14T01:00:10,1\n"
                   "F,2018-02-14T00:00:20Z,2\n"
                   "F,2018-02-14T02:00:30+02:00,3\n"
                   "W,2018-02-14T01:00:40,2018-02-14T01:00:00\n"
                   "W,2018-02-14T01:00:50,2018-02-14T01:00:00Z\n",
                   options),
            5);
  EXPECT_EQ(UtcSamples(),
            "F@2018-02-14T00:00:10Z=1.0 F@2018-02-14T00:00:20Z=2.0 F@2018-02-14T00:00:30Z=3.0 "
            "W@2018-02-14T00:00:40Z=1518566400000000 W@2018-02-14T00:00:50Z=1518570000000000");
}

// Shown time = UTC + 1 hour, + 1 more in summer, as Europe/Berlin kept it
// in 2018: 02:00 to 03:00 of 25 March is skipped, of 28 October shown twice.
class CsvImportDaylightSavingTest : public CsvImportTest {
 protected:
  // Runs after the base members are initialised and before SetUp(), so the importer sees berlin_
  // from the first import on. The bounds are UTC seconds, 2018-03-25T01:00:00Z and
  // 2018-10-28T01:00:00Z, the end not included: at the second one the shown clock falls from 03:00
  // back to 02:00.
  CsvImportDaylightSavingTest() {
    berlin_.SetDaylightSaving(
        [](std::int64_t seconds) { return seconds >= 1521939600 && seconds < 1540688400; });
    zone_ = &berlin_;
    options_.bias_minutes = -60;
    options_.daylight_saving = true;
  }
  FakeEnv berlin_;
  ImportOptions options_;
};

// The rows run backward in time, so the step up from 02:00 to 02:30 marks the change of the clock.
// The 02:30 and 02:00 before it are the later instants, 01:30Z and 01:00Z; the pair after it are
// the earlier ones, 00:30Z and 00:00Z. In the W rows the value is converted by the rule of its own
// date, not that of the row: a January value in a July row moves by one hour, a July value in a
// January row by two.
TEST_F(CsvImportDaylightSavingTest, ExportRowsOfTheRepeatedHourAreToldApartByTheirOrder) {
  EXPECT_EQ(
      Import(std::string(kHeader) + "\"F\",\"2018-10-28 03:00:00\",1,0\r\n"
                                    "\"F\",\"2018-10-28 02:30:00\",2,0\r\n"
                                    "\"F\",\"2018-10-28 02:00:00\",3,0\r\n"
                                    "\"F\",\"2018-10-28 02:30:00\",4,0\r\n"
                                    "\"F\",\"2018-10-28 02:00:00\",5,0\r\n"
                                    "\"F\",\"2018-10-28 01:30:00\",6,0\r\n"
                                    "\"W\",\"2018-07-01 12:00:00\",#2018-01-01 12:00:00#,0\r\n"
                                    "\"W\",\"2018-01-01 12:00:00\",#2018-07-01 12:00:00#,0\r\n",
             options_),
      8);
  EXPECT_EQ(UtcSamples(),
            "F@2018-10-27T23:30:00Z=6.0 F@2018-10-28T00:00:00Z=5.0 F@2018-10-28T00:30:00Z=4.0 "
            "F@2018-10-28T01:00:00Z=3.0 F@2018-10-28T01:30:00Z=2.0 F@2018-10-28T02:00:00Z=1.0 "
            "W@2018-01-01T11:00:00Z=1530439200000000 W@2018-07-01T10:00:00Z=1514804400000000");
}

TEST_F(CsvImportDaylightSavingTest, TimesThatNothingTellsApartAreBadLines) {
  const std::string advice =
      " is shown twice, as the clock of the host's time zone (TZ) repeats that hour when "
      "daylight saving time ends, and ";
  try {
    Import(std::string(kHeader) +
               "\"F\",\"2018-10-28 03:10:00\",1,0\r\n"
               "\"F\",\"2018-10-28 02:30:00\",2,0\r\n"
               "\"F\",\"2018-10-28 01:50:00\",3,0\r\n"
               "\"F\",\"2018-03-25 02:30:00\",4,0\r\n"
               "\"W\",\"2018-10-28 04:00:00\",#2018-10-28 02:15:00#,0\r\n",
           options_);
    ADD_FAILURE() << "not rejected";
  } catch (const ImportRejected& e) {
    EXPECT_EQ(
        e.problems(),
        (std::vector<std::string>{
            "in.csv:3: the time 2018-10-28 02:30:00" + advice +
                "it is the only row of tag 'F' in that hour, so the order of the rows cannot "
                "tell which instant it is; import that line from a plain file with the time's "
                "offset (2018-10-28T02:30:00+02:00 for the first time the clock shows it, "
                "2018-10-28T02:30:00+01:00 for the second), or the file with a fixed --timezone "
                "and without --daylight-saving",
            "in.csv:5: the time 2018-03-25 02:30:00 is shown by no instant: the clock of the "
            "host's time zone (TZ) skips that hour when daylight saving time starts; import the "
            "file under the TZ it was exported under, or without --daylight-saving if it was "
            "exported without daylightsavingtime=true",
            "in.csv:6: tag 'W': the value #2018-10-28 02:15:00#" + advice +
                "nothing tells which instant it is; import that line from a plain file with the "
                "time's offset (2018-10-28T02:15:00+02:00 for the first time the clock shows it, "
                "2018-10-28T02:15:00+01:00 for the second), or the file with a fixed --timezone "
                "and without --daylight-saving"}));
  }
  try {
    Import(
        "tag,time,value\n"
        "F,2018-10-28T02:30:00+01:00,1\n"
        "F,2018-10-28T03:30:00,2\n"
        "F,2018-10-28T02:30:00,3\n",
        options_);
    ADD_FAILURE() << "not rejected";
  } catch (const ImportRejected& e) {
    EXPECT_EQ(e.problems(),
              std::vector<std::string>{
                  "in.csv:4: the time 2018-10-28T02:30:00" + advice +
                  "a plain file does not tell which instant it is; write it with its offset "
                  "(2018-10-28T02:30:00+02:00 for the first time the clock shows it, "
                  "2018-10-28T02:30:00+01:00 for the second), or import with a fixed --timezone "
                  "and without --daylight-saving"});
  }
  // Both files also held good lines, and none of those may have been stored.
  EXPECT_EQ(UtcSamples(), "");
}

TEST_F(CsvImportDaylightSavingTest, AStoredSampleOfTheRepeatedHourIsNamedByItsInstant) {
  // 00:30Z is still summer time, so the clock shows it as 02:30.
  Import("tag,time,value\nF,2018-10-28T00:30:00Z,1\n");
  // Three rows going down within a day: the file runs backward.
  EXPECT_EQ(Rejection(std::string(kHeader) + "\"F\",\"2018-10-28 03:20:00\",1,0\r\n"
                                             "\"F\",\"2018-10-28 03:10:00\",1,0\r\n"
                                             "\"F\",\"2018-10-28 03:00:00\",1,0\r\n"
                                             "\"F\",\"2018-10-28 02:00:00\",3,0\r\n"
                                             "\"F\",\"2018-10-28 02:30:00\",4,0\r\n"
                                             "\"F\",\"2018-10-28 02:00:00\",5,0\r\n",
                      options_),
            "in.csv:6: tag 'F' has a sample at 2018-10-28T00:30:00Z already (stored before, or on "
            "an earlier line of this file); import with --replace to overwrite stored samples");
}

TEST_F(CsvImportTest, ReadsThePlainForm) {
  // Tag names match whatever their case (f is stored under F), an empty quality becomes 'Good
  // NonSpecific', and a time without a zone counts as UTC when the bias is 0. The S row's
  // 01:00:20+01:00 is 00:00:20Z.
  EXPECT_EQ(Import("tag,time,value,quality\n"
                   "f,2018-02-14T00:00:10Z,1.5,\n"
                   "S,2018-02-14T01:00:20+01:00,\"x,y\",Bad\n"
                   "B,2018-02-14T00:00:30.000000Z,true,192\n"
                   "I,2018-02-14T00:00:40,,Bad NotConnected\n"),
            4);
  EXPECT_EQ(Samples(),
            "F@10=1.5/'Good NonSpecific' I@40=NULL/'Bad NotConnected' B@30=1/192 "
            "S@20='x,y'/'Bad'");
}

// Quotes decide between no value and text. In both forms a quoted #NULL# is stored as that text.
// Blanks around an unquoted #NULL# do not count, and in a plain file a quoted empty field is an
// empty text, whereas an unquoted one is NULL.
TEST_F(CsvImportTest, EmptyValuesAndNullStoreNullInBothForms) {
  EXPECT_EQ(Import(std::string(kHeader) + "\"F\",\"2018-02-14 00:00:10\",,\"Good NonSpecific\"\r\n"
                                          "\"S\",\"2018-02-14 00:00:10\",,0\r\n"
                                          "\"S\",\"2018-02-14 00:00:20\",\"#NULL#\",0\r\n"),
            3);
  EXPECT_EQ(Import("tag,time,value\n"
                   "F,2018-02-14T00:00:20Z,#NULL#\n"
                   "I,2018-02-14T00:00:20Z,\n"
                   "S,2018-02-14T00:00:30Z, #NULL# \n"
                   "S,2018-02-14T00:00:40Z,\"#NULL#\"\n"
                   "S,2018-02-14T00:00:50Z,\"\"\n"),
            5);
  EXPECT_EQ(Samples(),
            "F@10=NULL/'Good NonSpecific' F@20=NULL/'Good NonSpecific' "
            "I@20=NULL/'Good NonSpecific' S@10=NULL/0 S@20='#NULL#'/0 "
            "S@30=NULL/'Good NonSpecific' S@40='#NULL#'/'Good NonSpecific' "
            "S@50=''/'Good NonSpecific'");
}

TEST_F(CsvImportTest, ReadsSpreadsheetFilesWithSemicolonsAndDecimalCommas) {
  ImportOptions options;
  options.delimiter = ';';
  options.decimal_comma = true;
  // The time 00:00:10,5Z has a comma before its fraction too; Samples() shows whole seconds, hence
  // D@10. The empty field after the last semicolon counts as a quality left empty.
  EXPECT_EQ(Import("Tag; Time; Value; Quality\r\n"
                   "F;2018-02-14T00:00:10Z;12,5;\r\n"
                   "D;2018-02-14T00:00:10,5Z;-0,25;192\r\n"
                   "S;2018-02-14T00:00:10Z;\"a;b\";Bad\r\n",
                   options),
            3);
  EXPECT_EQ(Samples(), "F@10=12.5/'Good NonSpecific' D@10=-0.25/192 S@10='a;b'/'Bad'");
  // Export files keep their commas whatever --delimiter says.
  EXPECT_EQ(Import(std::string(kHeader) + "\"I\",\"2018-02-14 00:00:10\",3,0\r\n", options), 1);
}

TEST_F(CsvImportTest, ListsTheFirstTwentyBadLinesAndCountsTheRest) {
  // The full text is built from archive_->path(), since the temporary directory gives no fixed
  // name to write out.
  const std::string no_tag = "archive '" + archive_->path() +
                             "' has no tag 'X'; add it first with: quorvel-archive add-tag " +
                             archive_->path() + " X TYPE";
  const std::string fast =
      "tag 'F': the value 'fast' is not a number (with a period as decimal separator), as a tag "
      "of type float needs";
  std::string file = "tag,time,value\n";
  std::vector<std::string> bad;  // every bad line's problem, in order
  for (int i = 0; i < 50; ++i) {
    const std::string line = std::to_string(i + 2);
    const std::string time =
        "2018-02-14T00:00:" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "Z";
    if (i == 3) {
      file += "X," + time + ",1\n";
      bad.push_back("in.csv:" + line + ": " + no_tag);
    } else if (i == 4) {
      file += "x," + time + ",fast\n";  // the same unknown tag: named once
    } else if (i % 2 == 0) {
      file += "F," + time + ",fast\n";
      bad.push_back("in.csv:" + line + ": " + fast);
    } else {
      file += "F," + time + ",1\n";
    }
  }
  // Even rounds from 0 to 48 give 25 bad values; round 4 is taken by the repeated unknown tag,
  // which leaves 24, and round 3 adds the first unknown tag: 25. Round 4 is neither listed nor
  // counted, though its value is bad as well.
  ASSERT_EQ(bad.size(), 25u);
  // 20 is kMaxListedBadLines; the other five appear just as a count, without a line number.
  std::vector<std::string> expected(bad.begin(), bad.begin() + 20);
  expected.push_back("in.csv: and 5 more bad lines");
  try {
    Import(file);
    ADD_FAILURE() << "not rejected";
  } catch (const ImportRejected& e) {
    EXPECT_EQ(e.problems(), expected);
  }
  EXPECT_EQ(Samples(), "");
}

TEST_F(CsvImportTest, AStoredSampleTakesItsPlaceAmongTheBadLines) {
  Import("tag,time,value\nF,2018-02-14T00:00:20Z,1\n");
  try {
    Import(
        "tag,time,value\nF,2018-02-14T00:00:10Z,x\nF,2018-02-14T00:00:20Z,2\n"
        "F,2018-02-14T00:00:30Z,y\n");
    ADD_FAILURE() << "not rejected";
  } catch (const ImportRejected& e) {
    const std::string bad =
        " is not a number (with a period as decimal separator), as a tag of type float needs";
    EXPECT_EQ(e.problems(),
              (std::vector<std::string>{
                  "in.csv:2: tag 'F': the value 'x'" + bad,
                  "in.csv:3: tag 'F' has a sample at 2018-02-14T00:00:20Z already (stored before, "
                  "or on an earlier line of this file); import with --replace to overwrite stored "
                  "samples",
                  "in.csv:4: tag 'F': the value 'y'" + bad}));
  }
  // The first import's value 1 is still there: the refused file neither replaced nor removed it.
  EXPECT_EQ(Samples(), "F@20=1.0/'Good NonSpecific'");
}

TEST_F(CsvImportTest, ABadLineRejectsTheWholeFileNamingTheLine) {
  std::string file = kHeader;
  for (int i = 0; i < 1000; ++i) {  // more than a group of inserts
    file += "\"F\",\"2018-02-14 00:" + std::string(i / 60 < 10 ? "0" : "") +
            std::to_string(i / 60) + ":" + (i % 60 < 10 ? "0" : "") + std::to_string(i % 60) +
            "\",1,0\r\n";
  }
  const std::string good = file;
  const struct {
    std::string line;
    std::string message;
  } cases[] = {
      {"\"I\",\"2018-02-14 01:00:00\",70000,0",
       "in.csv:1002: tag 'I': the value 70000 is outside the range of type int16 (-32768 to "
       "32767)"},
      {"\"S\",\"2018-02-14 01:00:00\",12.5,0",
       "in.csv:1002: tag 'S': the value 12.5 is a number, but the tag is of type text"},
      {"\"F\",\"2018-02-14 01:00:00\",#ERROR 13#,0",
       "in.csv:1002: tag 'F': the value #ERROR 13# cannot be imported, as the archive keeps no "
       "error values; write #NULL# (or leave the value empty) for a sample without a value, or "
       "leave the line out"},
      {"\"X\",\"2018-02-14 01:00:00\",1,0",
       "in.csv:1002: archive '" + archive_->path() +
           "' has no tag 'X'; add it first with: quorvel-archive add-tag " + archive_->path() +
           " X TYPE"},
      {"F,2018-02-14 01:00:00,1,0",
       "in.csv:1002: the line does not start with a tag name in "
       "double quotes"},
  };
  for (const auto& c : cases) {
    // Each case follows 1000 good rows that must vanish with it. A row left over would show in
    // Samples() and would also make the last import of the same rows fail as already stored.
    EXPECT_EQ(Rejection(good + c.line + "\r\n"), c.message);
    EXPECT_EQ(Samples(), "");
  }
  EXPECT_EQ(Import(good), 1000);
}

TEST_F(CsvImportTest, AStoredSampleRejectsTheFileUnlessReplacing) {
  Import(std::string(kHeader) + "\"F\",\"2018-02-14 00:00:10\",1,0\r\n");
  std::string file = kHeader;
  for (int i = 11; i < 20; ++i) {
    file += "\"F\",\"2018-02-14 00:00:" + std::to_string(i) + "\",2,0\r\n";
  }
  file += "\"f\",\"2018-02-14 00:00:10\",2,0\r\n";
  EXPECT_EQ(Rejection(file),
            "in.csv:11: tag 'F' has a sample at 2018-02-14T00:00:10Z already (stored before, or "
            "on an earlier line of this file); import with --replace to overwrite stored samples");
  EXPECT_EQ(Samples(), "F@10=1.0/0");
  ImportOptions replace;
  replace.replace = true;
  EXPECT_EQ(Import(file, replace), 10);
  // Ten rows of value 2 make 20. Had the old sample stayed beside the new one, the sum would be
  // 21.
  EXPECT_EQ(archive_->database().QueryInt64("SELECT sum(value) FROM sample"), 20);
}

TEST_F(CsvImportTest, ADuplicateWithinTheFileNamesItsSecondLine) {
  // 10Z and 10.0Z are written differently but are one instant, so times are compared as numbers.
  // The S row at the same time is no duplicate, as a sample is identified by tag and time
  // together.
  EXPECT_EQ(Rejection("tag,time,value\nF,2018-02-14T00:00:10Z,1\nS,2018-02-14T00:00:10Z,a\n"
                      "F,2018-02-14T00:00:10.0Z,2\n"),
            "in.csv:4: tag 'F' has a sample at 2018-02-14T00:00:10Z already (stored before, or "
            "on an earlier line of this file); import with --replace to overwrite stored samples");
}

TEST_F(CsvImportTest, EmptyFilesAndUnknownHeaders) {
  // An empty file has no line to point at, so the message names just the file. A file with a
  // header and no rows is valid and stores nothing.
  EXPECT_EQ(Rejection(""), "in.csv: the file is empty; an import file starts with a header line");
  EXPECT_EQ(Rejection("Tag Time Value\r\n"),
            "in.csv:1: the first line 'Tag Time Value' is not a header this program reads: write "
            "'tagName, TimeStamp, Value, Quality' for a Quorvel export file, or 'tag,time,value' "
            "or 'tag,time,value,quality' for a plain file with ISO 8601 times");
  EXPECT_EQ(Import(kHeader), 0);
}

TEST_F(CsvImportTest, ManyGroupsAcrossTagsAndSpellings) {
  std::string file = "tag,time,value\n";
  const char* names[] = {"F", "d", "I", "b"};
  std::int64_t expected_sum = 0;
  // The tag changes after each 300 rows and comes round again later, with two names in lower case,
  // so lookups have to keep working across switches. 0 and 1 are valid for all four types, and
  // 100000 + i keeps six digits, which gives each row its own microsecond.
  for (int i = 0; i < 4000; ++i) {
    const int value = i % 2;
    expected_sum += value;
    file += std::string(names[(i / 300) % 4]) + ",2018-02-14T00:00:00." +
            std::to_string(100000 + i) + "Z," + std::to_string(value) + "\n";
  }
  EXPECT_EQ(Import(file), 4000);
  EXPECT_EQ(archive_->database().QueryInt64("SELECT count(*) FROM sample"), 4000);
  EXPECT_EQ(archive_->database().QueryInt64("SELECT sum(value) FROM sample"), expected_sum);
  EXPECT_EQ(archive_->database().QueryInt64("SELECT count(DISTINCT tag_id) FROM sample"), 4);
}

TEST_F(CsvImportTest, ReportsProgressByBytes) {
  const std::string file = std::string(kHeader) + "\"F\",\"2018-02-14 00:00:10\",1,0\r\n";
  std::size_t bytes = 0;
  std::int64_t samples = 0;
  // Each call overwrites the last, so what is checked is the final report: it has to cover the
  // whole file, header included, and the stored sample.
  ImportCsv(*archive_, *env_, "in.csv", file, {}, [&](std::size_t b, std::int64_t s) {
    bytes = b;
    samples = s;
  });
  EXPECT_EQ(bytes, file.size());
  EXPECT_EQ(samples, 1);
}

}  // namespace
}  // namespace quorvel
