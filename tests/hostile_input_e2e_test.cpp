// Bad and hostile input, end to end: every case ends in the run's own error
// line or a clear unhandled-error line, in bounded time, with exit status 1
// where the run failed, and writes nothing but its log and export files.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <regex>

#include "tests/e2e_server_support.h"

namespace quorvel::e2e {
namespace {

const std::string kPeriod = " 201802140000 201802160000";
const std::string kUnhandled = "ERROR | Unhandled error in Quorvel: ";

struct HostileCase {
  const char* name;
  std::vector<std::string> arguments;
  std::string settings;  // written as s.ini
  std::string tag_file;  // written as tags.xml when not empty
  int exit_status;
  std::string last_line;  // the whole last log line, or a prefix ending in "..."
};

std::string Repeat(const std::string& text, std::size_t times) {
  std::string result;
  result.reserve(text.size() * times);
  for (std::size_t i = 0; i < times; ++i) result += text;
  return result;
}

void ExpectLastLine(const std::vector<std::string>& log, const std::string& expected) {
  ASSERT_FALSE(log.empty());
  if (expected.ends_with("...")) {
    const std::string prefix = expected.substr(0, expected.size() - 3);
    EXPECT_EQ(log.back().substr(0, prefix.size()), prefix) << log.back().substr(0, 300);
  } else {
    EXPECT_EQ(log.back(), expected);
  }
}

class HostileInputTest : public ::testing::Test {
 protected:
  void Run(const HostileCase& c) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    {
      ArchiveBuilder archive(dir / "plant.qva");
      archive.AddSample(archive.AddTag("T1", "double"), UtcMicros("2018-02-14 10:00:00"), 1.0);
      archive.AddSample(archive.AddTag("O'Brien", "double"), UtcMicros("2018-02-14 10:00:00"), 2.0);
    }
    WriteFile(dir / "s.ini", c.settings);
    if (!c.tag_file.empty()) WriteFile(dir / "tags.xml", c.tag_file);
    std::vector<std::string> argv = {QUORVEL_BINARY};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    const ProgramResult result = RunProgram(argv, dir.path());
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exit_status, c.exit_status);
    ExpectLastLine(StrippedLog(dir / "quorvel.log"), c.last_line);
    // Nothing but the inputs, the archive, the log and export files.
    for (const std::string& name : ListDirectory(dir.path())) {
      const bool known = name == "s.ini" || name == "tags.xml" || name == "plant.qva" ||
                         name == "quorvel.log" ||
                         std::regex_match(name, std::regex(R"(\d{8}_\d{6}_.*\.csv(\.part)?)"));
      EXPECT_TRUE(known) << "unexpected file " << name;
    }
  }
};

std::vector<std::string> Args(const std::string& text) {
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = text.find(' ', start);
    args.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return args;
}

const std::string kArchive = "[Historian]\r\nserver=plant.qva\r\n";

TEST_F(HostileInputTest, CommandLines) {
  const HostileCase cases[] = {
      {"unbalanced quote",
       {"'s.ini", "201802140000", "201802160000"},
       kArchive,
       "",
       1,
       kUnhandled + "Date format should be yyyyMMddHHmm."},
      {"tabs inside a token",
       {"s.ini\t201802140000", "201802160000"},
       kArchive,
       "",
       1,
       kUnhandled + "Date format should be yyyyMMddHHmm."},
      {"a 100 kB token",
       {std::string(100'000, 'x'), "201802140000", "201802160000"},
       kArchive,
       "",
       1,
       "ERROR | iniFile does not exist"},
      {"letters in a date",
       {"s.ini", "2018021400ab", "201802160000"},
       kArchive,
       "",
       1,
       kUnhandled + "Type mismatch: ..."},
      {"end before start",
       {"s.ini", "201802160000", "201802140000"},
       kArchive,
       "",
       1,
       "ERROR | ..."},
      {"a year out of range",
       {"s.ini", "000102140000", "201802160000"},
       kArchive,
       "",
       1,
       kUnhandled + "..."},
  };
  for (const HostileCase& c : cases) Run(c);
}

TEST_F(HostileInputTest, SettingsFiles) {
  const std::string tags = "[Tags]\r\nnumberOfTags=1\r\n1 Tag=T1\r\n";
  const HostileCase cases[] = {
      {"no sections at all", Args("s.ini" + kPeriod), "server=plant.qva\r\n", "", 1,
       kUnhandled + "the historian connection names no archive file (its Data Source is empty)"},
      {"duplicate keys: the first wins", Args("s.ini" + kPeriod),
       kArchive + "server=other.qva\r\n" + tags, "", 0, "DEBUG | Finished succesfully"},
      {"CR-only line ends", Args("s.ini" + kPeriod), "[Historian]\rserver=plant.qva\r" + tags, "",
       0, "DEBUG | Finished succesfully"},
      {"a 10 MB line", Args("s.ini" + kPeriod),
       kArchive + "[General]\r\nx=" + std::string(10'000'000, 'y') + "\r\n" + tags, "", 0,
       "DEBUG | Finished succesfully"},
      {"invalid UTF-8", Args("s.ini" + kPeriod),
       kArchive + "[Tags]\r\nnumberOfTags=1\r\n1 Tag=\xff\xfe\r\n", "", 0,
       "DEBUG | Finished succesfully"},
      {"numberOfTags of 1e12", Args("s.ini" + kPeriod),
       kArchive + "[Tags]\r\nnumberOfTags=1e12\r\n", "", 1,
       kUnhandled + "Overflow: numberOfTags..."},
      {"numberOfTags of &HFFFFFFFF", Args("s.ini" + kPeriod),
       kArchive + "[Tags]\r\nnumberOfTags=&HFFFFFFFF\r\n", "", 0, "DEBUG | Finished succesfully"},
      {"numberOfTags of 2147483648", Args("s.ini" + kPeriod),
       kArchive + "[Tags]\r\nnumberOfTags=2147483648\r\n", "", 1,
       kUnhandled + "Overflow: numberOfTags..."},
      {"numberOfTags of -2147483649", Args("s.ini" + kPeriod),
       kArchive + "[Tags]\r\nnumberOfTags=-2147483649\r\n", "", 1,
       kUnhandled + "Overflow: numberOfTags..."},
      {"a settings value of the wrong form", Args("s.ini" + kPeriod),
       kArchive + "numberOfSamples=abc\r\n" + tags, "", 1,
       kUnhandled + "query: numberOfSamples must be a whole number..."},
      {"an unknown sampling mode", Args("s.ini" + kPeriod),
       kArchive + "samplingMode=Nonsense\r\n" + tags, "", 1, kUnhandled + "query: ..."},
      {"a server archive's URI, with a login in it", Args("s.ini" + kPeriod),
       "[Historian]\r\nserver=postgresql://op:s3cret@db.plant/archive?sslmode=bogus\r\n" + tags, "",
       1,
       kUnhandled +
           "the historian's Data Source is not a PostgreSQL connection libpq can use: invalid "
           "sslmode value: \"bogus\""},
      {"a server archive's URI longer than a setting can be", Args("s.ini" + kPeriod),
       "[Historian]\r\nserver=postgresql://op:s3cret@db.plant/archive?application_name=" +
           Repeat("x", 200) + "&sslmode=verify-full\r\n" + tags,
       "", 1,
       "ERROR | server is longer than the 254 characters a setting can hold and would be cut; "
       "put a long PostgreSQL connection in a service file (pg_service.conf) and name it: "
       "server=postgresql:///?service=NAME"},
      {"an ODBC connection string longer than a setting can be", Args("s.ini" + kPeriod),
       "[Historian]\r\nserver=odbc:Driver={MariaDB Unicode};PWD={s3cret};Option=" +
           Repeat("x", 250) + "\r\nsource=source.ini\r\n" + tags,
       "", 1,
       "ERROR | server is longer than the 254 characters a setting can hold and would be cut; "
       "put a long ODBC connection string in a DSN of odbc.ini and name it: "
       "server=odbc:DSN=NAME"},
      {"a SQLite file's path longer than a setting can be", Args("s.ini" + kPeriod),
       "[Historian]\r\nserver=sqlite:/data/" + Repeat("x", 250) + ".db\r\nsource=source.ini\r\n" +
           tags,
       "", 1,
       "ERROR | server is longer than the 254 characters a setting can hold and would be cut; "
       "name the SQLite file by a shorter path: a relative one, or a symbolic link to it"},
      {"a connection value holding ; quotes and Password=", Args("s.ini" + kPeriod),
       "[Historian]\r\nserver=plant.qva;Password=x\r\nuserName=a\"b'c;Password=\r\n" + tags, "", 1,
       kUnhandled + "..."},
  };
  for (const HostileCase& c : cases) Run(c);
}

TEST_F(HostileInputTest, ParameterFiles) {
  const std::string settings = "[General]\r\ntagXmlFile=tags.xml\r\n" + kArchive;
  const std::string cancelled =
      "ERROR | ReadTagsFromPiParameterFile not succesfull, operation cancelled.";
  const std::string one = "<parameter><stringValue>T1</stringValue></parameter>";
  const HostileCase cases[] = {
      {"a file of blanks", Args("s.ini" + kPeriod), settings, "   ", 1, cancelled},
      {"truncated in the middle of a tag", Args("s.ini" + kPeriod), settings,
       "<group>" + one + "<parameter><stringVal", 1, cancelled},
      {"deeply nested", Args("s.ini" + kPeriod), settings,
       Repeat("<group>", 100'000) + one + Repeat("</group>", 100'000), 0,
       "DEBUG | Finished succesfully"},
      {"50 MB with 400,000 tags of which none exists", Args("s.ini" + kPeriod), settings,
       "<group>" +
           Repeat("<parameter><stringValue>" + std::string(100, 'n') + "</stringValue></parameter>",
                  1) +
           "</group>" + std::string(50'000'000, ' '),
       0, "DEBUG | Finished succesfully"},
  };
  for (const HostileCase& c : cases) Run(c);
}

TEST_F(HostileInputTest, TagNamesCannotChangeTheQuery) {
  const char* names[] = {"'",
                         "T1;",
                         "T1 --",
                         " OR 1=1",
                         "T1 OR 1=1",
                         " AND TagName = *",
                         "T1' OR '1'='1",
                         "x; DROP TABLE sample; --"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    TempDir dir;
    {
      ArchiveBuilder archive(dir / "plant.qva");
      archive.AddSample(archive.AddTag("T1", "double"), UtcMicros("2018-02-14 10:00:00"), 1.0);
    }
    WriteFile(dir / "s.ini", kArchive + "[Tags]\r\nnumberOfTags=1\r\n1 Tag=" + name + "\r\n");
    const ProgramResult result =
        RunProgram({QUORVEL_BINARY, "s.ini", "201802140000", "201802160000"}, dir.path());
    const std::vector<std::string> log = StrippedLog(dir / "quorvel.log");
    // The name is taken as a name: no tag of that name, no rows.
    // The settings file trims the blanks around the name.
    EXPECT_EQ(result.exit_status, 0);
    const std::string read_name = std::string(name).substr(name[0] == ' ' ? 1 : 0);
    ASSERT_GE(log.size(), 5u);
    EXPECT_EQ(log[log.size() - 5], "DEBUG | reading tag  1 " + read_name);
    EXPECT_EQ(log[log.size() - 4], "DEBUG |  0  values read in  <s>  seconds");
    EXPECT_EQ(log[log.size() - 3], "WARN | tag " + read_name + " is not in the archive");
    EXPECT_EQ(log[log.size() - 2],
              "DEBUG | exported 1 tags, 0 rows in  <s>  seconds; connections: 1");
    // The archive is unchanged.
    const ProgramResult count = RunProgram(
        {"/usr/bin/sqlite3", dir / "plant.qva", "SELECT count(*) FROM sample"}, dir.path());
    EXPECT_EQ(count.standard_output, "1\n");
  }
}

// Regression: a setting pasted into the query could add conditions of its
// own. "numberOfSamples=5 AND TagName = U110.STATUS" made the query's
// TagName take the rest of the text, the window included: the run exported
// nothing for the listed tag and ended with exit status 0. Such a query now
// fails the run, as a malformed option does, before the first tag's file.
TEST_F(HostileInputTest, SettingsPastedIntoTheQueryFailTheRunBeforeTheFirstFile) {
  const struct {
    const char* setting;
    const char* error;
  } kCases[] = {
      {"numberOfSamples=5 AND TagName = U110.STATUS",
       "query: the condition TimeStamp BETWEEN 'a' AND 'b' is missing before TagName; every "
       "query names its window before its tag"},
      {"numberOfSamples=5 AND TimeStamp BETWEEN '2000-01-01' AND '2030-01-01'",
       "query: TimeStamp BETWEEN is given twice"},
      {"timezone=0 AND RowCount = 1", "query: RowCount is given twice"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.setting);
    TempDir dir;
    {
      ArchiveBuilder archive(dir / "plant.qva");
      archive.AddSample(archive.AddTag("T1", "double"), UtcMicros("2018-02-14 10:00:00"), 1.0);
    }
    WriteFile(dir / "s.ini", "[General]\r\noutputDir=out\r\n" + kArchive + c.setting +
                                 "\r\n[Tags]\r\nnumberOfTags=1\r\n1 Tag=T1\r\n");
    const ProgramResult result =
        RunProgram({QUORVEL_BINARY, "s.ini", "201802140000", "201802160000"}, dir.path());
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(StrippedLog(dir / "quorvel.log").back(), kUnhandled + c.error);
    EXPECT_EQ(ListDirectory(dir / "out"), std::vector<std::string>{});
  }
}

// Regression: a passWord or a [Tags] name longer than a settings value can
// hold was cut without a word, to log in with another password or export
// another tag.
TEST_F(HostileInputTest, SettingsCutToTheirLimitFailTheRunBeforeConnecting) {
  const std::string longest(254, 'p');
  const std::string too_long(255, 'p');
  const struct {
    const char* name;
    std::string settings;
    std::string last_line;
  } kCases[] = {
      {"a passWord of 254 characters",
       "passWord=" + longest + "\r\n[Tags]\r\nnumberOfTags=1\r\n1 Tag=T1\r\n",
       "DEBUG | Finished succesfully"},
      {"a passWord of 255 characters",
       "passWord=" + too_long + "\r\n[Tags]\r\nnumberOfTags=1\r\n1 Tag=T1\r\n",
       "ERROR | passWord is longer than the 254 characters a setting can hold and would be cut"},
      {"a tag name of 254 characters",
       "[Tags]\r\nnumberOfTags=2\r\n1 Tag=T1\r\n2 Tag=" + longest + "\r\n",
       "DEBUG | Finished succesfully"},
      {"a tag name of 255 characters",
       "[Tags]\r\nnumberOfTags=3\r\n1 Tag=T1\r\n2 Tag=" + too_long + "\r\n3 Tag=\"" + too_long +
           "\"\r\n",
       "ERROR | the name of tag 2 is longer than the 254 characters a setting can hold and would "
       "be cut"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    {
      ArchiveBuilder archive(dir / "plant.qva");
      archive.AddSample(archive.AddTag("T1", "double"), UtcMicros("2018-02-14 10:00:00"), 1.0);
    }
    WriteFile(dir / "s.ini", "[General]\r\noutputDir=out\r\n" + kArchive + c.settings);
    const ProgramResult result =
        RunProgram({QUORVEL_BINARY, "s.ini", "201802140000", "201802160000"}, dir.path());
    const std::vector<std::string> log = StrippedLog(dir / "quorvel.log");
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log.back(), c.last_line);
    if (c.last_line.starts_with("ERROR")) {
      EXPECT_EQ(result.exit_status, 1);
      // In place of the connection: nothing after the tag count.
      EXPECT_TRUE(log[log.size() - 2].starts_with("DEBUG | number of tags: "))
          << log[log.size() - 2];
      EXPECT_EQ(ListDirectory(dir / "out"), std::vector<std::string>{});
    } else {
      EXPECT_EQ(result.exit_status, 0);
    }
  }
}

// Regression: a tag name of 231 to 254 bytes, which the settings and the
// archive take, made an export file name longer than the file system takes,
// and the whole run failed. The name is cut to fit; a cut name that is
// taken moves on to the next second's name, as any taken name does.
TEST_F(HostileInputTest, ATagNameTooLongForAFileNameIsExportedUnderACutName) {
  TempDir dir;
  const std::string common = std::string(226, 'L') + "\xc3\xa9\xc3\xa9";  // 230 bytes
  const std::vector<std::string> names = {common + "A" + std::string(23, 'a'),
                                          common + "B" + std::string(23, 'b')};
  {
    ArchiveBuilder archive(dir / "plant.qva");
    for (std::size_t i = 0; i < names.size(); ++i) {
      archive.AddSample(archive.AddTag(names[i], "double"), UtcMicros("2018-02-14 10:00:00"),
                        static_cast<double>(i + 1));
    }
  }
  WriteFile(dir / "s.ini", "[General]\r\noutputDir=out\r\n" + kArchive +
                               "[Tags]\r\nnumberOfTags=2\r\n1 Tag=" + names[0] +
                               "\r\n2 Tag=" + names[1] + "\r\n");
  const ProgramResult result =
      RunProgram({QUORVEL_BINARY, "s.ini", "201802140000", "201802160000"}, dir.path());
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(StrippedLog(dir / "quorvel.log").back(), "DEBUG | Finished succesfully");
  const std::vector<std::string> files = ListDirectory(dir / "out");
  ASSERT_EQ(files.size(), 2u);
  std::vector<std::string> contents;
  for (const std::string& file : files) {
    EXPECT_EQ(file.size(), 16 + common.size() + 4) << file;
    EXPECT_EQ(file.substr(16), common + ".csv");
    contents.push_back(ReadFile(dir / "out/" + file));
  }
  // The rows carry the whole names, each in a file of its own.
  EXPECT_EQ(contents, (std::vector<std::string>{
                          "tagName, TimeStamp, Value, Quality\r\n\"" + names[0] +
                              "\",\"2018-02-14 10:00:00\",1,\"Good NonSpecific\"\r\n",
                          "tagName, TimeStamp, Value, Quality\r\n\"" + names[1] +
                              "\",\"2018-02-14 10:00:00\",2,\"Good NonSpecific\"\r\n"}));
}

// Regression: passwords that masking missed. A libpq keyword/value
// connection was taken for a file path and shown whole in the server line
// and the "archive file not found" message; a misspelt scheme was logged as
// written; a password with an unencoded '/' made libpq quote a piece of it
// as the port.
TEST_F(HostileInputTest, PasswordsOfEveryFormAreMaskedAndMalformedConnectionsRefused) {
  const std::string kPassword = "QQ1aQQ2b";
  const struct {
    const char* name;
    std::string server;
    std::string server_line;
    std::string last_line;
  } kCases[] = {
      {"a keyword/value connection", "host=db.plant dbname=hist password=" + kPassword,
       "host=db.plant dbname=hist password=****",
       kUnhandled +
           "the historian connection 'host=db.plant dbname=hist password=****' is written as "
           "keyword=value pairs, which Quorvel does not read: write it as a postgresql:// URI "
           "(postgresql://user@host:port/dbname?sslmode=verify-full) or name a service of "
           "pg_service.conf (postgresql:///?service=NAME)"},
      {"a misspelt scheme", "postgresq://reader:" + kPassword + "@db.plant/hist",
       "postgresq://reader:****@db.plant/hist",
       kUnhandled + "archive file not found: postgresq://reader:****@db.plant/hist"},
      {"an unencoded '/' in the password", "postgresql://reader:QQ1a/QQ2b@127.0.0.1:1/hist",
       "postgresql://reader:****@127.0.0.1:1/hist",
       kUnhandled +
           "the historian's Data Source is not a PostgreSQL connection libpq can use: the user "
           "name or password of postgresql://reader:****@127.0.0.1:1/hist holds an unencoded "
           "'/', '?' or '#', which ends that part of the URI early; percent-encode them there "
           "('/' as %2F, '?' as %3F, '#' as %23, and an '@' that is not the one before the host "
           "as %40)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFile(dir / "s.ini",
              "[Historian]\r\nserver=" + c.server + "\r\n[Tags]\r\nnumberOfTags=1\r\n1 Tag=T1\r\n");
    const ProgramResult result =
        RunProgram({QUORVEL_BINARY, "s.ini", "201802140000", "201802160000"}, dir.path());
    EXPECT_EQ(result.exit_status, 1);
    const std::vector<std::string> log = StrippedLog(dir / "quorvel.log");
    EXPECT_NE(std::find(log.begin(), log.end(), "DEBUG | server     : " + c.server_line),
              log.end());
    EXPECT_EQ(log.back(), c.last_line);
    const std::string text = ReadFile(dir / "quorvel.log");
    for (const char* piece : {"QQ1a", "QQ2b"}) {
      EXPECT_EQ(text.find(piece), std::string::npos) << piece;
    }
  }
}

TEST_F(HostileInputTest, OddUserNamesAndPasswordsAreRefusedByName) {
  const struct {
    const char* user;
    const char* password;
  } cases[] = {{"operator", "wrong"},
               {"nobody", "s3cret"},
               {"operator", ""},
               {"o'; DROP TABLE login; --", "s3cret"},
               {"op\"er;ator", "s3cret"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user);
    TempDir dir;
    {
      ArchiveBuilder archive(dir / "plant.qva");
      archive.AddLogin("operator", "s3cret");
    }
    WriteFile(dir / "s.ini",
              kArchive + "userName=" + c.user + "\r\npassWord=" + c.password + "\r\n");
    const ProgramResult result =
        RunProgram({QUORVEL_BINARY, "s.ini", "201802140000", "201802160000"}, dir.path());
    EXPECT_EQ(result.exit_status, 1);
    const std::string log = ReadFile(dir / "quorvel.log");
    const std::vector<std::string> lines = StrippedLog(dir / "quorvel.log");
    EXPECT_EQ(lines.back(),
              kUnhandled + "login refused for user '" + c.user + "' (archive plant.qva)");
    if (std::string(c.password).size() > 0) {
      EXPECT_EQ(log.find(std::string("passWord")), std::string::npos);
      EXPECT_EQ(log.find(c.password == std::string("s3cret") ? "s3cret" : c.password),
                std::string::npos);
    }
  }
}

// Regression: a FIFO named as the settings file, the tag file or the source
// description blocked the run and --check for ever (`timeout` ends such a
// run here), and source=/dev/zero grew the run to gigabytes.
TEST_F(HostileInputTest, FifosAndDevicesNamedAsInputFailTheRunAtOnce) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  const std::string server = "[Historian]\r\nserver=postgresql://127.0.0.1:9/plant\r\n";
  const std::string tags = "[Tags]\r\nnumberOfTags=1\r\n1 Tag=T1\r\n";
  const std::string source_limit = "; a source description is a text file of at most 1 MiB";
  const struct {
    const char* name;
    std::string settings;  // written as s.ini unless the settings file is the FIFO
    std::string settings_file;
    std::string problem;
  } kCases[] = {
      {"the settings file", "", "pipe",
       "iniFile pipe is a FIFO (named pipe), not a regular file; a settings file is a text file "
       "of at most 64 MiB"},
      {"the tag file", kArchive + "[General]\r\ntagXmlFile=pipe\r\n", "s.ini",
       "Error readFile pipe: a FIFO (named pipe), not a regular file; a parameter file is a text "
       "file of at most 64 MiB"},
      {"the source description", server + "source=pipe\r\n" + tags, "s.ini",
       "source pipe: a FIFO (named pipe), not a regular file" + source_limit},
      {"/dev/zero as the source description", server + "source=/dev/zero\r\n" + tags, "s.ini",
       "source /dev/zero: a character device, not a regular file" + source_limit},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    if (!c.settings.empty()) WriteFile(dir / "s.ini", c.settings);
    for (const bool check : {false, true}) {
      std::vector<std::string> argv = {"/usr/bin/timeout", "20", QUORVEL_BINARY};
      if (check) argv.push_back("--check");
      argv.insert(argv.end(), {c.settings_file, "201802140000", "201802160000"});
      const ProgramResult result = RunProgram(argv, dir.path());
      EXPECT_EQ(result.exit_status, 1) << (check ? "--check" : "the run");
      if (check) {
        EXPECT_NE(result.standard_output.find("\nproblem: " + c.problem + "\n"), std::string::npos)
            << result.standard_output;
      } else {
        const std::vector<std::string> log = StrippedLog(dir / "quorvel.log");
        EXPECT_NE(std::find_if(
                      log.begin(), log.end(),
                      [&c](const std::string& line) { return line.ends_with("| " + c.problem); }),
                  log.end())
            << ReadFile(dir / "quorvel.log");
      }
    }
  }
}

TEST_F(HostileInputTest, DamagedAndForeignArchivesFailWithAClearError) {
  const std::function<void(const std::string&)> damage[] = {
      [](const std::string& path) { std::filesystem::resize_file(path, 1000); },
      [](const std::string& path) {
        std::string bytes = ReadFile(path);
        for (std::size_t i = 100; i < bytes.size(); i += 7) bytes[i] = static_cast<char>(i * 31);
        WriteFile(path, bytes);
      },
      [](const std::string& path) { WriteFile(path, std::string(8192, '\x5a')); },
      [](const std::string& path) { WriteFile(path, ""); },
      [](const std::string& path) {
        ArchiveBuilder archive(path + ".new");
        archive.Exec("PRAGMA user_version = 2");
        archive.Close();
        std::filesystem::rename(path + ".new", path);
      },
  };
  int round = 0;
  for (const auto& spoil : damage) {
    SCOPED_TRACE("damage " + std::to_string(++round));
    TempDir dir;
    {
      ArchiveBuilder archive(dir / "plant.qva");
      const auto tag = archive.AddTag("T1", "double");
      for (int i = 0; i < 2000; ++i) {
        archive.AddSample(tag, UtcMicros("2018-02-14 10:00:00." + std::to_string(100000 + i)),
                          static_cast<double>(i));
      }
    }
    spoil(dir / "plant.qva");
    WriteFile(dir / "s.ini", kArchive + "[Tags]\r\nnumberOfTags=1\r\n1 Tag=T1\r\n");
    const ProgramResult result =
        RunProgram({QUORVEL_BINARY, "s.ini", "201802140000", "201802160000"}, dir.path());
    EXPECT_EQ(result.signal, 0);
    const std::vector<std::string> log = StrippedLog(dir / "quorvel.log");
    ASSERT_FALSE(log.empty());
    if (result.exit_status == 0) {
      // Damage that missed the pages read: the export is whole.
      EXPECT_EQ(log.back(), "DEBUG | Finished succesfully");
    } else {
      EXPECT_EQ(log.back().rfind(kUnhandled, 0), 0u) << log.back();
      EXPECT_NE(log.back().find("plant.qva"), std::string::npos) << log.back();
    }
  }
}

}  // namespace
}  // namespace quorvel::e2e
