// End-to-end dry runs (--check) on an archive file and on a server archive
// (in the PostgreSQL test cluster): what the report prints, its verdict and
// exit status, and that it leaves the directory as it found it: no log, no
// export file, no outputDir, an old log untouched.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "src/historian/libpq/testing/postgres_test_server.h"
#include "tests/e2e_server_support.h"

namespace quorvel::e2e {
namespace {

using test_support::TestDatabase;

// T1 holds two samples in the newest window and one in the older.
void FillArchive(const std::string& target, const std::string& dir) {
  ASSERT_EQ(Tool({"create", target}, dir).exit_status, 0);
  ASSERT_EQ(Tool({"add-tag", target, "T1", "double"}, dir).exit_status, 0);
  WriteFile(dir + "/readings.csv",
            "tag,time,value,quality\n"
            "T1,2018-02-14T10:00:00Z,1,Good NonSpecific\n"
            "T1,2018-02-15T06:00:00Z,2,Good NonSpecific\n"
            "T1,2018-02-15T12:00:00Z,3,Good NonSpecific\n");
  const ProgramResult imported = Tool({"import", target, "readings.csv"}, dir);
  ASSERT_EQ(imported.exit_status, 0) << imported.standard_error;
}

const std::string kLastNight = "DEBUG         2018-02-16 01:00:00       Finished succesfully\r\n";
const std::string kQuery =
    "sqlQuery   : SELECT TimeStamp, Value, Quality FROM ihRawData WHERE RowCount=0 AND timezone=0 "
    "AND daylightsavingtime = false AND samplingMode='RawBynumber' AND Direction = 'Backward'  AND "
    "numberOfSamples = 100000 AND TagName = ? ";
const std::string kClean = "check: tonight's run would start cleanly";

class DryRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FillArchive("plant.qva", dir_.path());
    FillArchive(database_.SocketUri(), dir_.path());
    WriteFile(dir_ / "quorvel.log", kLastNight);
  }
  std::vector<std::string> Archives() const { return {"plant.qva", database_.SocketUri()}; }

  // Runs quorvel --check with `arguments` after it; checks that the
  // directory holds what it held before.
  // `environment` (NAME=VALUE) is added to the program's; `standard_error`
  // is what the program (libpq) may write there.
  ProgramResult Check(const std::vector<std::string>& arguments,
                      const std::vector<std::string>& environment = {},
                      const std::string& standard_error = "") {
    const std::vector<std::string> before = ListDirectory(dir_.path());
    std::vector<std::string> argv = {"/usr/bin/env"};
    argv.insert(argv.end(), environment.begin(), environment.end());
    argv.insert(argv.end(), {QUORVEL_BINARY, "--check"});
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const ProgramResult result = RunProgram(argv, dir_.path());
    EXPECT_EQ(ListDirectory(dir_.path()), before);
    EXPECT_EQ(ReadFile(dir_ / "quorvel.log"), kLastNight);
    EXPECT_EQ(result.standard_error, standard_error);
    return result;
  }

  TempDir dir_;
  TestDatabase database_;
};

TEST_F(DryRunTest, AGoodSetupPrintsWhatTheRunWouldDoAndStartsCleanly) {
  for (const std::string& archive : Archives()) {
    SCOPED_TRACE(archive);
    for (const int connections : {1, 4}) {
      SCOPED_TRACE(connections);
      WriteFile(dir_ / "s.ini",
                "[General]\r\noutputDir=out\r\nkeepLogs=3\r\n[Historian]\r\nserver=" + archive +
                    "\r\npassWord=s3cret\r\nconnections=" + std::to_string(connections) +
                    "\r\n[Tags]\r\nnumberOfTags=2\r\n1 Tag=T1\r\n2 Tag=T2\r\n");
      const ProgramResult result = Check({"s.ini", "201802140000", "201802160000"});
      EXPECT_EQ(result.exit_status, 0);
      const std::vector<std::string> expected = {
          "keepLogs   : 3",
          "started in : " + dir_.path(),
          "commandline: s.ini 201802140000 201802160000",
          "iniFile    : s.ini",
          "startDate  : 201802140000",
          "endDate    : 201802160000",
          " 1 2018-02-14",
          " 2 2018-02-15",
          " 3 2018-02-16",
          "warning: outputDir does not exist, but will be created",
          "server     : " + archive,
          "user       : ",
          "tagfile    : ",
          kQuery,
          "outputDir  : out",
          "fileEncoding: utf-8",
          "passWord   : (given)",
          "window 2 '2018-02-15 00:00:00' to '2018-02-16 00:00:00' (shown time), the archive "
          "reads UTC 2018-02-15 00:00:00 to 2018-02-16 00:00:00",
          "window 1 '2018-02-14 00:00:00' to '2018-02-15 00:00:00' (shown time), the archive "
          "reads UTC 2018-02-14 00:00:00 to 2018-02-15 00:00:00",
          "reading tags ",
          "Reading tags from inifile",
          "number of tags:  2 ",
          "tag 1 T1",
          "tag 2 T2",
          "connections: " + std::to_string(connections == 1 ? 1 : 2),
          "connecting to srv ",
          "connected succesfully",
          "reading tag  1 T1",
          " 2  values in the newest window",
          "reading tag  2 T2",
          " 0  values in the newest window",
          "warning: tag T2 is not in the archive",
          kClean + ", with 2 warnings"};
      EXPECT_EQ(SplitOutputLines(result.standard_output), expected);
      EXPECT_EQ(result.standard_output.find("s3cret"), std::string::npos);
    }
  }
}

// A server login that needs no password (the test cluster's socket trusts
// every login) still gets a word about a password file libpq would ignore
// or find no line in, before a server that asks for one fails the run.
TEST_F(DryRunTest, APasswordFileTheLoginCannotUseIsWarnedAbout) {
  TempDir home;
  const std::string file = home / "pgpass";
  const test_support::PostgresServer& server = database_.server();
  const std::string key =
      server.host + ":" + std::to_string(server.port) + ":" + database_.name() + ":" + server.user;
  using std::filesystem::perms;
  const perms kOpen =
      perms::owner_read | perms::owner_write | perms::group_read | perms::others_read;
  const struct {
    const char* name;
    std::string content;  // "": no file
    perms mode;
    const char* password_line;  // of [Historian]
    std::string warning;        // "": none
  } kCases[] = {
      {"no file", "", perms::owner_read, "", ""},
      {"group and world access", key + ":pw\n", kOpen, "",
       "warning: password file '" + file +
           "' is ignored: group or world access (mode 0644); chmod 600 it"},
      {"no line for the login", "elsewhere:5432:*:*:pw\n", perms::owner_read | perms::owner_write,
       "", "warning: password file '" + file + "' has no line for " + key},
      {"the login's line", key + ":pw\n", perms::owner_read | perms::owner_write, "", ""},
      {"a password given: the file is not looked at", "elsewhere:5432:*:*:pw\n",
       perms::owner_read | perms::owner_write, "passWord=pw\r\n", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(file);
    if (!c.content.empty()) {
      WriteFile(file, c.content);
      std::filesystem::permissions(file, c.mode);
    }
    WriteFile(dir_ / "s.ini", "[Historian]\r\nserver=" + database_.SocketUri() + "\r\n" +
                                  c.password_line + "[Tags]\r\nnumberOfTags=1\r\n1 Tag=T1\r\n");
    // libpq itself warns on standard error only, which a nightly job loses.
    const std::string libpq_warning =
        c.mode == kOpen ? "WARNING: password file \"" + file +
                              "\" has group or world access; permissions should be u=rw (0600) "
                              "or less\n"
                        : "";
    const ProgramResult result =
        Check({"s.ini", "201802140000", "201802160000"}, {"PGPASSFILE=" + file}, libpq_warning);
    EXPECT_EQ(result.exit_status, 0);
    std::vector<std::string> warnings;
    for (const std::string& line : SplitOutputLines(result.standard_output)) {
      if (line.starts_with("warning: password file")) warnings.push_back(line);
    }
    EXPECT_EQ(warnings,
              c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning});
    EXPECT_EQ(SplitOutputLines(result.standard_output).back(),
              c.warning.empty() ? kClean : kClean + ", with 1 warnings");
  }
  // Regression: libpq wrote its WARNING about /dev/null on standard error,
  // and the warning spoke of the device's mode 0666.
  WriteFile(dir_ / "s.ini", "[Historian]\r\nserver=" + database_.SocketUri() +
                                "\r\n[Tags]\r\nnumberOfTags=1\r\n1 Tag=T1\r\n");
  const ProgramResult device =
      Check({"s.ini", "201802140000", "201802160000"}, {"PGPASSFILE=/dev/null"}, "");
  EXPECT_EQ(device.exit_status, 0);
  EXPECT_NE(device.standard_output.find("\nwarning: password file '/dev/null' is ignored: it is "
                                        "not a plain file but a character device\n"),
            std::string::npos)
      << device.standard_output;
}

TEST_F(DryRunTest, ProblemsComeLastAndFailTheCheckWarningsDoNot) {
  const auto last_lines = [](const ProgramResult& result, std::size_t count) {
    const std::vector<std::string> lines = SplitOutputLines(result.standard_output);
    if (lines.size() < count) return lines;
    return std::vector<std::string>(lines.end() - static_cast<long>(count), lines.end());
  };
  const auto warnings = [](const ProgramResult& result) {
    std::vector<std::string> found;
    for (const std::string& line : SplitOutputLines(result.standard_output)) {
      if (line.starts_with("warning: ")) found.push_back(line);
    }
    return found;
  };
  const std::string tags = "[Tags]\r\nnumberOfTags=1\r\n1 Tag=T1\r\n";
  const std::string historian_keys =
      "server, userName, passWord, numberOfSamples, samplingMode, Direction, timezone, "
      "daylightsavingtime, connections, connectWait, answerWait, source";
  const struct {
    const char* name;
    std::string settings;  // %s: the archive; "": no settings file
    std::vector<std::string> arguments;
    int exit_status;
    std::vector<std::string> warnings;
    std::vector<std::string> last;  // the last lines
  } kCases[] = {
      {"unknown keys, and a tag count that does not match",
       "[General]\r\nkeepLogs=x\r\noutputdir=.\r\n[Historian]\r\nsever=a\r\nserver=%s\r\n"
       "[Tags]\r\nnumberOfTags=3\r\n1 Tag=T1\r\n2 Tag=\r\nTag 3=T1\r\n",
       {"s.ini", "201802140000", "201802160000"},
       0,
       {"warning: keepLogs is taken as 0, no old log is kept: keepLogs must be a whole number "
        "from 0 to 100, not 'x'",
        "warning: unknown key 'sever' in [Historian] (did you mean 'server'?); known keys: " +
            historian_keys,
        "warning: unknown key 'Tag 3' in [Tags]; known keys: numberOfTags, 1 Tag, 2 Tag, ...",
        "warning: numberOfTags is 3, but [Tags] has 2 'N Tag' keys",
        "warning: tag 2 has an empty name", "warning: tag 3 has an empty name",
        // Tags 2 and 3 have one empty name, and so one warning.
        "warning: tag  is not in the archive"},
       {kClean + ", with 7 warnings"}},
      {"no settings file",
       "",
       {"s.ini", "201802140000", "201802160000"},
       1,
       {"warning: keepLogs is taken as 0, no old log is kept: the settings file 's.ini' does "
        "not exist"},
       {" 3 2018-02-16", "problem: iniFile does not exist",
        "problem: full path looked at: %d/s.ini", "check: tonight's run would fail: 1 problems"}},
      {"a malformed date",
       "[Historian]\r\nserver=%s\r\n" + tags,
       {"s.ini", "2018021400", "201802160000"},
       1,
       {},
       {"endDate    : 201802160000",
        "problem: Unhandled error in Quorvel: Date format should be yyyyMMddHHmm.",
        "check: tonight's run would fail: 1 problems"}},
      {"connections of the wrong form",
       "[Historian]\r\nserver=%s\r\nconnections=65\r\n" + tags,
       {"s.ini", "201802140000", "201802160000"},
       1,
       {},
       {"tag 1 T1", "problem: connections must be a whole number from 1 to 64, not '65'",
        "check: tonight's run would fail: 1 problems"}},
      {"a missing tag file",
       "[General]\r\ntagXmlFile=none.xml\r\n[Historian]\r\nserver=%s\r\nsamplingMode=Bogus\r\n",
       {"s.ini", "201802140000", "201802160000"},
       1,
       {"warning: no tags to export"},
       {"connected succesfully", "problem: tagXmlFile not found",
        "problem: full path looked at: %d/none.xml",
        "check: tonight's run would fail: 1 problems"}},
      {"an outputDir that cannot be created",
       "[General]\r\noutputDir=no/such\r\n[Historian]\r\nserver=%s\r\n" + tags,
       {"s.ini", "201802140000", "201802160000"},
       1,
       {"warning: outputDir does not exist, but will be created"},
       {"problem: Unhandled error in Quorvel: cannot create directory 'no/such': No such file or "
        "directory",
        "check: tonight's run would fail: 1 problems"}},
      {"a query the archive refuses",
       "[Historian]\r\nserver=%s\r\nsamplingMode=Bogus\r\n" + tags,
       {"s.ini", "201802140000", "201802160000"},
       1,
       {},
       {"reading tag  1 T1"}},
  };
  for (const std::string& archive : Archives()) {
    for (const auto& c : kCases) {
      SCOPED_TRACE(archive + ": " + c.name);
      if (c.settings.empty()) {
        std::filesystem::remove(dir_ / "s.ini");
      } else {
        std::string settings = c.settings;
        settings.replace(settings.find("%s"), 2, archive);
        WriteFile(dir_ / "s.ini", settings);
      }
      const ProgramResult result = Check(c.arguments);
      EXPECT_EQ(result.exit_status, c.exit_status);
      EXPECT_EQ(warnings(result), c.warnings);
      const std::vector<std::string> last = last_lines(result, c.last.size());
      std::vector<std::string> expected_last = c.last;
      for (std::string& line : expected_last) {
        if (const std::size_t at = line.find("%d"); at != std::string::npos) {
          line.replace(at, 2, dir_.path());
        }
      }
      if (std::string(c.name) == "a query the archive refuses") {
        const std::vector<std::string> three = last_lines(result, 3);
        ASSERT_EQ(three.size(), 3u);
        EXPECT_EQ(three[0], "reading tag  1 T1");
        EXPECT_TRUE(three[1].starts_with("problem: Unhandled error in Quorvel: query: "))
            << three[1];
        EXPECT_EQ(three[2], "check: tonight's run would fail: 1 problems");
      } else {
        EXPECT_EQ(last, expected_last);
      }
    }
  }
}

TEST(DryRunWithoutArgumentsTest, ChecksTheNightlyDefaultAndCreatesNothing) {
  TempDir dir;
  { ArchiveBuilder archive(dir / "plant.qva"); }
  WriteFile(dir / "quorvel.ini", "[Historian]\r\nserver=plant.qva\r\n");
  const ProgramResult result = RunProgram({QUORVEL_BINARY, "--check"}, dir.path());
  EXPECT_EQ(result.exit_status, 0);
  const std::vector<std::string> lines = SplitOutputLines(result.standard_output);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "keepLogs   : 0");
  EXPECT_EQ(lines[1],
            "warning: No inifile defined, usage: Quorvel.exe <ini_file> <startDate> <endDate>");
  EXPECT_EQ(lines[2], "warning: Using defaults.");
  EXPECT_EQ(lines.back(), kClean + ", with 3 warnings");  // no tags, besides the two above
  EXPECT_EQ(ListDirectory(dir.path()), (std::vector<std::string>{"plant.qva", "quorvel.ini"}));
}

}  // namespace
}  // namespace quorvel::e2e
