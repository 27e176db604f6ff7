// End-to-end runs of the exporter on archive files made by the tests.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "src/backends.h"
#include "src/platform/host_env.h"
#include "tests/e2e_support.h"

namespace quorvel::e2e {
namespace {

const std::string kBaseQuery =
    "SELECT TimeStamp, Value, Quality FROM ihRawData WHERE RowCount=0 AND timezone=0 AND "
    "daylightsavingtime = false AND samplingMode='RawBynumber' AND Direction = 'Backward'  AND "
    "numberOfSamples = 100000";
const std::string kHeader = "tagName, TimeStamp, Value, Quality\r\n";

class ExporterTest : public ::testing::Test {
 protected:
  // Runs the exporter in the temporary directory.
  ProgramResult Quorvel(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {QUORVEL_BINARY};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return RunProgram(argv, dir_.path());
  }
  ProgramResult QuorvelPeriod(const std::string& settings = "settings.ini") {
    return Quorvel({settings, "201802140000", "201802160000"});
  }
  void WriteSettings(const std::string& text, const std::string& name = "settings.ini") {
    WriteFile(dir_ / name, text);
  }
  std::vector<std::string> Log() { return StrippedLog(dir_ / "quorvel.log"); }

  // The export files of a directory whose names end in "_" + suffix.
  std::vector<std::string> ExportFiles(const std::string& directory, const std::string& suffix) {
    std::vector<std::string> found;
    const std::regex pattern(R"(\d{8}_\d{6}_)" +
                             std::regex_replace(suffix, std::regex(R"([.])"), R"(\.)"));
    for (const std::string& name : ListDirectory(directory)) {
      if (std::regex_match(name, pattern)) found.push_back(directory + "/" + name);
    }
    return found;
  }
  std::string OnlyExport(const std::string& suffix) {
    const std::vector<std::string> files = ExportFiles(dir_.path(), suffix);
    EXPECT_EQ(files.size(), 1u) << suffix;
    return files.empty() ? std::string() : ReadFile(files[0]);
  }

  // The log lines of a run up to the settings, for the standard period.
  std::vector<std::string> LogStart(const std::string& command) {
    return {"DEBUG | started in : " + dir_.path(),
            "DEBUG | commandline: " + command,
            "DEBUG | iniFile    : settings.ini",
            "DEBUG | startDate  : 201802140000",
            "DEBUG | endDate    : 201802160000",
            "DEBUG |  1 2018-02-14",
            "DEBUG |  2 2018-02-15",
            "DEBUG |  3 2018-02-16"};
  }

  TempDir dir_;
};

void Append(std::vector<std::string>& lines, const std::vector<std::string>& more) {
  lines.insert(lines.end(), more.begin(), more.end());
}

TEST_F(ExporterTest, ExportsEveryTagOfTheSettingsFile) {
  {
    ArchiveBuilder archive(dir_ / "plant.qva");
    const auto t1 = archive.AddTag("T1", "float");
    archive.AddSample(t1, UtcMicros("2018-02-13 23:59:59"), 0.0);
    archive.AddSample(t1, UtcMicros("2018-02-14 00:00:00"), 1.0);
    archive.AddSample(t1, UtcMicros("2018-02-14 12:00:00.75"), 0.1, "Bad NotConnected");
    archive.AddSample(t1, UtcMicros("2018-02-15 00:00:00"),
                      3.0);  // on the inner boundary: written once
    archive.AddSample(t1, UtcMicros("2018-02-15 23:59:59.999999"), 4.25);
    archive.AddSample(t1, UtcMicros("2018-02-16 00:00:00"), 5.0);
    archive.AddSample(t1, UtcMicros("2018-02-16 00:00:01"), 6.0);
    const auto status = archive.AddTag("P301.Status", "text");
    archive.AddSample(status, UtcMicros("2018-02-14 06:00:00"), "Running, \"auto\"");
    archive.AddSample(status, UtcMicros("2018-02-14 07:00:00"), StoredValue());
  }
  WriteSettings(
      "[Historian]\r\nserver=plant.qva\r\n[Tags]\r\nnumberOfTags=3\r\n1 Tag=T1\r\n"
      "2 Tag=P301.Status\r\n3 Tag=Unknown\r\n");

  const ProgramResult result = QuorvelPeriod();
  EXPECT_EQ(result.exit_status, 0) << result.standard_error;
  EXPECT_EQ(result.standard_output, "");
  EXPECT_EQ(result.standard_error, "");

  std::vector<std::string> expected = LogStart("settings.ini 201802140000 201802160000");
  Append(
      expected,
      {"DEBUG | server     : plant.qva", "DEBUG | user       : ", "DEBUG | tagfile    : ",
       "DEBUG | sqlQuery   : " + kBaseQuery + " AND TagName = ? ", "DEBUG | reading tags ",
       "DEBUG | Reading tags from inifile", "DEBUG | number of tags:  3 ",
       "DEBUG | connecting to srv ", "DEBUG | connected succesfully", "DEBUG | reading tag  1 T1",
       "DEBUG |  5  values read in  <s>  seconds", "DEBUG | reading tag  2 P301.Status",
       "DEBUG |  2  values read in  <s>  seconds", "DEBUG | reading tag  3 Unknown",
       "DEBUG |  0  values read in  <s>  seconds", "WARN | tag Unknown is not in the archive",
       "DEBUG | exported 3 tags, 7 rows in  <s>  seconds; connections: 1",
       "DEBUG | Finished succesfully"});
  EXPECT_EQ(Log(), expected);

  EXPECT_EQ(OnlyExport("T1.csv"), kHeader +
                                      "\"T1\",\"2018-02-16 00:00:00\",5,\"Good NonSpecific\"\r\n"
                                      "\"T1\",\"2018-02-15 23:59:59\",4.25,\"Good NonSpecific\"\r\n"
                                      "\"T1\",\"2018-02-15 00:00:00\",3,\"Good NonSpecific\"\r\n"
                                      "\"T1\",\"2018-02-14 12:00:00\",0.1,\"Bad NotConnected\"\r\n"
                                      "\"T1\",\"2018-02-14 00:00:00\",1,\"Good NonSpecific\"\r\n");
  EXPECT_EQ(
      OnlyExport("P301.Status.csv"),
      kHeader +
          "\"P301.Status\",\"2018-02-14 07:00:00\",#NULL#,\"Good NonSpecific\"\r\n"
          "\"P301.Status\",\"2018-02-14 06:00:00\",\"Running, \"auto\"\",\"Good NonSpecific\"\r\n");
  EXPECT_EQ(OnlyExport("Unknown.csv"), kHeader);
  for (const std::string& name : ListDirectory(dir_.path())) {
    EXPECT_EQ(name.find(".part"), std::string::npos) << name;
  }
}

TEST_F(ExporterTest, EveryValueTypeReachesTheFileByItsOwnRule) {
  {
    ArchiveBuilder archive(dir_ / "plant.qva");
    const struct {
      const char* type;
      const char* sql_value;
    } rows[] = {{"double", "0.1"},       {"int16", "-32768"},
                {"int32", "2147483647"}, {"int64", "9007199254740993"},
                {"bool", "1"},           {"datetime", "1518652800000000"},
                {"int16", "70000"},      {"bool", "'yes'"}};
    int i = 0;
    for (const auto& row : rows) {
      const auto id = archive.AddTag("V" + std::to_string(++i), row.type);
      archive.Exec("INSERT INTO sample(tag_id, time_us, value, quality) VALUES(" +
                   std::to_string(id) + ", " + std::to_string(UtcMicros("2018-02-14 01:00:00")) +
                   ", " + row.sql_value + ", 192)");
    }
  }
  std::string settings = "[Historian]\r\nserver=plant.qva\r\n[Tags]\r\nnumberOfTags=8\r\n";
  for (int i = 1; i <= 8; ++i)
    settings += std::to_string(i) + " Tag=V" + std::to_string(i) + "\r\n";
  WriteSettings(settings);
  ASSERT_EQ(QuorvelPeriod().exit_status, 0);

  const char* expected_values[] = {"0.1",    "-32768",       "2147483647", "9007199254740993",
                                   "#TRUE#", "#2018-02-15#", "#ERROR 13#", "#ERROR 13#"};
  for (int i = 1; i <= 8; ++i) {
    const std::string tag = "V" + std::to_string(i);
    EXPECT_EQ(OnlyExport(tag + ".csv"), kHeader + "\"" + tag + "\",\"2018-02-14 01:00:00\"," +
                                            expected_values[i - 1] + ",192\r\n");
  }
}

TEST_F(ExporterTest, TagsComeFromTheParameterFile) {
  {
    ArchiveBuilder archive(dir_ / "plant.qva");
    archive.AddSample(archive.AddTag("A", "double"), UtcMicros("2018-02-14 10:00:00"), 1.5);
  }
  WriteFile(dir_ / "tags.xml",
            "<?xml version=\"1.0\"?>\r\n<root><group name=\"g\"><parameter><stringValue>A"
            "</stringValue></parameter><parameter><stringValue>B</stringValue></parameter>"
            "</group></root>\r\n");
  WriteSettings("[General]\r\ntagXmlFile=tags.xml\r\n[Historian]\r\nserver=plant.qva\r\n");
  const ProgramResult result = QuorvelPeriod();
  EXPECT_EQ(result.exit_status, 0);
  std::vector<std::string> expected = LogStart("settings.ini 201802140000 201802160000");
  Append(
      expected,
      {"DEBUG | server     : plant.qva", "DEBUG | user       : ", "DEBUG | tagfile    : tags.xml",
       "DEBUG | sqlQuery   : " + kBaseQuery + " AND TagName = ? ", "DEBUG | reading tags ",
       "DEBUG | Reading tags from PI parameter file tags.xml", "DEBUG | number of tags:  2 ",
       "DEBUG | connecting to srv ", "DEBUG | connected succesfully", "DEBUG | reading tag  1 A",
       "DEBUG |  1  values read in  <s>  seconds", "DEBUG | reading tag  2 B",
       "DEBUG |  0  values read in  <s>  seconds", "WARN | tag B is not in the archive",
       "DEBUG | exported 2 tags, 1 rows in  <s>  seconds; connections: 1",
       "DEBUG | Finished succesfully"});
  EXPECT_EQ(Log(), expected);
  EXPECT_EQ(OnlyExport("A.csv"),
            kHeader + "\"A\",\"2018-02-14 10:00:00\",1.5,\"Good NonSpecific\"\r\n");
  EXPECT_EQ(OnlyExport("B.csv"), kHeader);
}

TEST_F(ExporterTest, EarlyEndsWriteTheirErrorAndExitWithOne) {
  const struct {
    const char* name;
    const char* settings;  // null: no settings file
    std::vector<std::string> arguments;
    std::vector<std::string> last_lines;
  } cases[] = {
      {"only the settings path",
       "",
       {"settings.ini"},
       {"DEBUG | endDate    : ",
        "ERROR | Unhandled error in Quorvel: Date format should be yyyyMMddHHmm."}},
      {"blanks only",
       "",
       {" "},
       {"DEBUG | endDate    : ",
        "ERROR | Unhandled error in Quorvel: Date format should be yyyyMMddHHmm."}},
      {"missing settings file",
       nullptr,
       {"settings.ini", "201802140000", "201802160000"},
       {"DEBUG |  3 2018-02-16", "ERROR | iniFile does not exist"}},
      {"missing parameter file",
       "[General]\r\ntagXmlFile=none.xml\r\n[Historian]\r\nserver=plant.qva\r\n",
       {"settings.ini", "201802140000", "201802160000"},
       {"ERROR | tagXmlFile not found", "DEBUG | number of tags:  0 ", "WARN | no tags to export",
        "DEBUG | connecting to srv ", "DEBUG | connected succesfully",
        "DEBUG | exported 0 tags, 0 rows in  <s>  seconds; connections: 1",
        "DEBUG | Finished succesfully"}},
      {"empty parameter file",
       "[General]\r\ntagXmlFile=empty.xml\r\n",
       {"settings.ini", "201802140000", "201802160000"},
       {"DEBUG | Reading tags from PI parameter file empty.xml",
        "ERROR | ReadTagsFromPiParameterFile not succesfull, operation cancelled."}},
      {"parameter file is a directory",
       "[General]\r\ntagXmlFile=adir\r\n",
       {"settings.ini", "201802140000", "201802160000"},
       {"DEBUG | Reading tags from PI parameter file adir",
        "ERROR (no time) | Error readFile adir: Is a directory",
        "ERROR | ReadTagsFromPiParameterFile not succesfull, operation cancelled."}},
      {"missing archive",
       "[Historian]\r\nserver=none.qva\r\n",
       {"settings.ini", "201802140000", "201802160000"},
       {"DEBUG | connecting to srv ",
        "ERROR | Unhandled error in Quorvel: archive file not found: none.qva"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.settings != nullptr) WriteFile(dir / "settings.ini", c.settings);
    WriteFile(dir / "empty.xml", "");
    { ArchiveBuilder archive(dir / "plant.qva"); }
    std::filesystem::create_directory(dir / "adir");
    std::vector<std::string> argv = {QUORVEL_BINARY};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    const ProgramResult result = RunProgram(argv, dir.path());
    EXPECT_EQ(result.exit_status, 1);
    const std::vector<std::string> log = StrippedLog(dir / "quorvel.log");
    ASSERT_GE(log.size(), c.last_lines.size());
    const std::vector<std::string> tail(log.end() - static_cast<long>(c.last_lines.size()),
                                        log.end());
    EXPECT_EQ(tail, c.last_lines);
  }
}

TEST_F(ExporterTest, QueryOptionTheArchiveRejectsFailsTheRunBeforeTheFirstFile) {
  const struct {
    const char* name;
    const char* options;  // lines of [Historian]
    const char* tags;     // lines of [Tags]
    const char* end;
    std::vector<std::string> last_lines;  // empty: the run succeeds
  } cases[] = {
      {"numberOfSamples that is not a number",
       "numberOfSamples=abc\r\n",
       "numberOfTags=2\r\n1 Tag=T1\r\n2 Tag=T2\r\n",
       "201802160000",
       {"DEBUG | reading tag  1 T1",
        "ERROR | Unhandled error in Quorvel: query: numberOfSamples must be a whole number of 0 or "
        "more, found 'abc'"}},
      {"a Direction the archive does not know",
       "Direction=Sideways\r\n",
       "numberOfTags=1\r\n1 Tag=T1\r\n",
       "201802160000",
       {"DEBUG | reading tag  1 T1",
        "ERROR | Unhandled error in Quorvel: query: Direction 'Sideways' is not Backward or "
        "Forward"}},
      {"no tags: no query", "numberOfSamples=abc\r\n", "numberOfTags=0\r\n", "201802160000", {}},
      {"no day window: no query",
       "Direction=Sideways\r\n",
       "numberOfTags=1\r\n1 Tag=T1\r\n",
       "201802140000",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    {
      ArchiveBuilder archive(dir / "plant.qva");
      archive.AddSample(archive.AddTag("T1", "double"), UtcMicros("2018-02-14 10:00:00"), 1.0);
    }
    WriteFile(dir / "settings.ini", std::string("[Historian]\r\nserver=plant.qva\r\n") + c.options +
                                        "[Tags]\r\n" + c.tags);
    const ProgramResult result =
        RunProgram({QUORVEL_BINARY, "settings.ini", "201802140000", c.end}, dir.path());
    const std::vector<std::string> log = StrippedLog(dir / "quorvel.log");
    if (c.last_lines.empty()) {
      EXPECT_EQ(result.exit_status, 0);
      EXPECT_EQ(log.back(), "DEBUG | Finished succesfully");
      continue;
    }
    EXPECT_EQ(result.exit_status, 1);
    ASSERT_GE(log.size(), c.last_lines.size());
    EXPECT_EQ(
        std::vector<std::string>(log.end() - static_cast<long>(c.last_lines.size()), log.end()),
        c.last_lines);
    EXPECT_EQ(ListDirectory(dir.path()),
              (std::vector<std::string>{"plant.qva", "quorvel.log", "settings.ini"}));
  }
}

TEST_F(ExporterTest, HelpAndVersionPrintTheirTextAndLeaveTheLogAlone) {
  const std::string help =
      "Usage: quorvel SETTINGS.ini START END\n"
      "       quorvel\n"
      "       quorvel --check [SETTINGS.ini START END]\n"
      "       quorvel --help | -h | --version\n"
      "\n"
      "Copies the raw samples of every tag that SETTINGS.ini lists out of the\n"
      "historian into one CSV file per tag, for the period from START to END.\n"
      "\n"
      "  SETTINGS.ini  the settings file: sections General, Historian and Tags\n"
      "  START, END    local date-times of twelve digits, yyyyMMddHHmm\n"
      "                (201802140000 is 14 February 2018, 00:00)\n"
      "\n"
      "Without arguments the settings file is ./quorvel.ini and the period is the\n"
      "two whole days before today.\n"
      "\n"
      "A run writes nothing to the console: every step goes to the log quorvel.log\n"
      "in the current directory, which each run replaces; [General] keepLogs=N\n"
      "keeps the last N as quorvel.log.1 (the newest) to quorvel.log.N. The exit\n"
      "status is 0 when the run wrote no ERROR line to its log, 1 otherwise,\n"
      "2 for an unknown option.\n"
      "\n"
      "--check does what the run would do up to the first query of every tag\n"
      "and prints what it finds on standard output, writing no log and no file;\n"
      "its exit status is 0 when the run would start cleanly, 1 otherwise.\n"
      "\n"
      "Settings besides the tag list include [Historian] connections (1 to 64),\n"
      "connectWait (whole seconds, 0 to 3600, default 120: how long to wait\n"
      "for a server to accept connections) and answerWait (whole seconds, 10 to\n"
      "86400, default 3600: how long a server may leave a query without an\n"
      "answer).\n"
      "\n"
      "See man quorvel.\n" +
      HelpNotes(BackendsOfThisBuild());
  const struct {
    const char* argument;
    std::string output;
  } cases[] = {
      {"--help", help},
      {"-h", help},
      {"--version", "quorvel " QUORVEL_VERSION "\n"},
  };
  const std::string last_night = "DEBUG         2018-02-16 01:00:00       Finished succesfully\r\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    WriteFile(dir_ / "quorvel.log", last_night);
    const ProgramResult result = Quorvel({c.argument});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.standard_output, c.output);
    EXPECT_EQ(result.standard_error, "");
    EXPECT_EQ(ReadFile(dir_ / "quorvel.log"), last_night);
  }
  // Beside other arguments it is the settings path of a run.
  const ProgramResult run = Quorvel({"--help", "201802140000", "201802160000"});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.standard_output, "");
  EXPECT_EQ(Log().back(), "ERROR | iniFile does not exist");
}

TEST_F(ExporterTest, NoArgumentsExportTheTwoDaysBeforeToday) {
  { ArchiveBuilder archive(dir_ / "plant.qva"); }
  WriteSettings("[Historian]\r\nserver=plant.qva\r\n", "quorvel.ini");
  const ProgramResult result = Quorvel({});
  EXPECT_EQ(result.exit_status, 0);
  const std::vector<std::string> log = Log();
  ASSERT_GE(log.size(), 9u);
  EXPECT_EQ(log[0],
            "WARN | No inifile defined, usage: Quorvel.exe <ini_file> <startDate> <endDate>");
  EXPECT_EQ(log[1], "WARN | Using defaults.");
  // The settings file in the current folder, as the host writes it
  // ("./quorvel.ini", on Windows ".\\quorvel.ini").
  const std::string here = std::string(".") + MakeHostEnv("quorvel")->PathSeparator();
  EXPECT_TRUE(std::regex_match(log[3], std::regex(R"(DEBUG \| commandline: \.\)" + here.substr(1) +
                                                  R"(quorvel\.ini '\d{8}0000' '\d{8}0000')")))
      << log[3];
  EXPECT_EQ(log[4], "DEBUG | iniFile    : " + here + "quorvel.ini");
  EXPECT_EQ(log.back(), "DEBUG | Finished succesfully");
}

TEST_F(ExporterTest, OutputDirectoryIsCreatedWhenMissing) {
  { ArchiveBuilder archive(dir_ / "plant.qva"); }
  WriteSettings(
      "[General]\r\noutputDir=out\r\n[Historian]\r\nserver=plant.qva\r\n"
      "[Tags]\r\nnumberOfTags=1\r\n1 Tag=T\r\n");
  ASSERT_EQ(QuorvelPeriod().exit_status, 0);
  const std::vector<std::string> log = Log();
  const auto created =
      std::find(log.begin(), log.end(), "WARN | outputDir does not exist, but will be created");
  ASSERT_NE(created, log.end());
  // Right after the boundary lines, before the settings lines.
  EXPECT_EQ(*(created - 1), "DEBUG |  3 2018-02-16");
  EXPECT_EQ(*(created + 1), "DEBUG | server     : plant.qva");
  EXPECT_EQ(ExportFiles(dir_ / "out", "T.csv").size(), 1u);
}

TEST_F(ExporterTest, NamesThatBecomeEqualNeverReplaceEachOther) {
  {
    ArchiveBuilder archive(dir_ / "plant.qva");
    archive.AddSample(archive.AddTag("A/B", "double"), UtcMicros("2018-02-14 10:00:00"), 1.0);
    archive.AddSample(archive.AddTag("AB", "double"), UtcMicros("2018-02-14 10:00:00"), 2.0);
  }
  WriteSettings(
      "[Historian]\r\nserver=plant.qva\r\n[Tags]\r\nnumberOfTags=2\r\n1 Tag=A/B\r\n2 Tag=AB\r\n");
  ASSERT_EQ(QuorvelPeriod().exit_status, 0);
  const std::vector<std::string> files = ExportFiles(dir_.path(), "AB.csv");
  ASSERT_EQ(files.size(), 2u);
  std::string both = ReadFile(files[0]) + ReadFile(files[1]);
  EXPECT_NE(both.find("\"A/B\",\"2018-02-14 10:00:00\",1,"), std::string::npos);
  EXPECT_NE(both.find("\"AB\",\"2018-02-14 10:00:00\",2,"), std::string::npos);
}

TEST_F(ExporterTest, PasswordNeverReachesTheLog) {
  {
    ArchiveBuilder archive(dir_ / "plant.qva");
    archive.AddLogin("operator", "s3cret;pw");
  }
  for (const char* password : {"s3cret;pw", "wrong;pw"}) {
    WriteSettings(std::string("[Historian]\r\nserver=plant.qva\r\nuserName=operator\r\npassWord=") +
                  password + "\r\n");
    const ProgramResult result = QuorvelPeriod();
    const std::string log = ReadFile(dir_ / "quorvel.log");
    EXPECT_EQ(log.find(password), std::string::npos) << log;
    EXPECT_EQ(log.find("Password"), std::string::npos) << log;
    if (std::string(password) == "s3cret;pw") {
      EXPECT_EQ(result.exit_status, 0) << log;
    } else {
      EXPECT_EQ(result.exit_status, 1);
      EXPECT_NE(log.find("operator"), std::string::npos) << log;
    }
  }
}

TEST_F(ExporterTest, LogThatCannotBeCreatedIsReportedOnStandardError) {
  std::filesystem::create_directory(dir_ / "quorvel.log");
  const ProgramResult result = QuorvelPeriod();
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_NE(result.standard_error.find("quorvel.log"), std::string::npos) << result.standard_error;
}

}  // namespace
}  // namespace quorvel::e2e
