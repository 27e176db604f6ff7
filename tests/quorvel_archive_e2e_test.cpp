// End-to-end tests: they run the built quorvel-archive in a temporary
// directory, as a user or a script would.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "src/historian/file_archive/login_hash.h"
#include "src/historian/libpq/testing/postgres_test_server.h"
#include "src/settings/tags_section.h"
#include "src/text/utf8.h"
#include "tests/quorvel_archive_fixture.h"
#include "tools/archive/commands/users.h"

namespace quorvel {
namespace {

// The commands on both kinds of archive: a file, and a database of the
// PostgreSQL test cluster. Tests name archives as files ("a.qva");
// Location gives what the commands are called with.
enum class Backend { kFile, kServer };

void PrintTo(Backend backend, std::ostream* out) {
  *out << (backend == Backend::kFile ? "file" : "server");
}

class ArchiveCommandsTest : public QuorvelArchiveTest,
                            public ::testing::WithParamInterface<Backend> {
 protected:
  std::string Location(const std::string& name) {
    if (GetParam() == Backend::kFile) return name;
    std::unique_ptr<test_support::TestDatabase>& database = databases_[name];
    if (!database) database = std::make_unique<test_support::TestDatabase>();
    return database->SocketUri();
  }
  // A query of one number, written for each kind of archive.
  std::int64_t Count(const std::string& name, const std::string& file_sql,
                     const std::string& server_sql) {
    if (GetParam() == Backend::kFile) return Query(name, file_sql);
    return std::stoll(databases_.at(name)->QueryValue(server_sql));
  }
  std::int64_t Samples(const std::string& name) {
    return Count(name, "SELECT count(*) FROM sample", "SELECT count(*) FROM quorvel.sample");
  }
  std::int64_t SumOfValues(const std::string& name) {
    return Count(name, "SELECT sum(value) FROM sample",
                 "SELECT sum(coalesce(value_integer, value_real)) FROM quorvel.sample");
  }
  // What info shows after its first line, which names the archive.
  std::string InfoBody(const std::string& name) {
    const std::string info = Info(Location(name));
    return info.substr(std::min(info.size(), info.find('\n') + 1));
  }
  void MakeArchiveWithTags() {
    const std::string a = Location("a.qva");
    Ok({"create", a});
    Ok({"add-tag", a, "FIC101.PV", "float", "--description", "Feed flow"});
    Ok({"add-tag", a, "U1.STATUS", "text"});
  }

  std::map<std::string, std::unique_ptr<test_support::TestDatabase>> databases_;
};

INSTANTIATE_TEST_SUITE_P(Backends, ArchiveCommandsTest,
                         ::testing::Values(Backend::kFile, Backend::kServer),
                         [](const ::testing::TestParamInfo<Backend>& info) {
                           return info.param == Backend::kFile ? "File" : "Server";
                         });

TEST_F(QuorvelArchiveTest, CreateRefusesAnExistingFile) {
  Ok({"create", "a.qva"});
  EXPECT_EQ(Query("a.qva", "PRAGMA user_version"), 1);
  WriteFile(dir_ / "b.qva", "keep me");
  const Outcome outcome = Run({"create", "b.qva"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err,
            "quorvel-archive: 'b.qva' exists already; create never overwrites a file: choose "
            "another name, or remove the file first if it is no longer needed\n");
  EXPECT_EQ(ReadFile(dir_ / "b.qva"), "keep me");
}

TEST_P(ArchiveCommandsTest, AddTagRefusesDuplicatesAndUnknownTypes) {
  MakeArchiveWithTags();
  const std::string a = Location("a.qva");
  const Outcome duplicate = Run({"add-tag", a, "fic101.pv", "double"});
  EXPECT_EQ(duplicate.status, 1);
  EXPECT_EQ(duplicate.err, "quorvel-archive: archive '" + a +
                               "' has a tag 'FIC101.PV' already (names are compared "
                               "without regard to case); choose another name for 'fic101.pv'\n");
  const Outcome type = Run({"add-tag", a, "T2", "real"});
  EXPECT_EQ(type.status, 2);
  EXPECT_EQ(type.err,
            "quorvel-archive: 'real' is not a value type; use one of float, double, int16, int32, "
            "int64, bool, text, datetime\nTry 'quorvel-archive add-tag --help'.\n");
  EXPECT_EQ(Count("a.qva", "SELECT count(*) FROM tag", "SELECT count(*) FROM quorvel.tag"), 2);
}

// Regression: add-tag took names longer than a settings value can hold,
// which no run of Quorvel can ask for whole.
TEST_P(ArchiveCommandsTest, TagNamesLongerThanASettingCanHoldAreRefused) {
  MakeArchiveWithTags();
  const std::string a = Location("a.qva");
  const std::string longest(254, 'n');
  const std::string too_long(255, 'n');
  Ok({"add-tag", a, longest, "float"});
  const Outcome added = Run({"add-tag", a, too_long, "float"});
  EXPECT_EQ(added.status, 1);
  EXPECT_EQ(added.err, "quorvel-archive: cannot add tag '" + too_long +
                           "': the name is 255 bytes long; a name holds at most 254 bytes, the "
                           "most a setting of Quorvel can hold\n");
  WriteFile(dir_ / "long.csv", "tag,time,value\n" + longest + ",2018-02-14T00:00:20Z,13\n" +
                                   too_long + ",2018-02-14T00:00:30Z,14\n" + too_long +
                                   ",2018-02-14T00:00:40Z,15\n");
  const Outcome imported = Run({"import", a, "long.csv"});
  EXPECT_EQ(imported.status, 1);
  EXPECT_EQ(imported.err, "quorvel-archive: long.csv:3: the tag '" + too_long +
                              "' cannot be imported: the name is 255 bytes long; a name holds at "
                              "most 254 bytes, the most a setting of Quorvel can hold; nothing of "
                              "long.csv was imported\n"
                              "quorvel-archive: 1 of 1 files refused\n");
  EXPECT_EQ(Count("a.qva", "SELECT count(*) FROM tag", "SELECT count(*) FROM quorvel.tag"), 3);
  EXPECT_EQ(Samples("a.qva"), 0);
}

TEST_F(QuorvelArchiveTest, AddTagRefusesAMissingFile) {
  const Outcome missing = Run({"add-tag", "none.qva", "T2", "float"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err,
            "quorvel-archive: archive 'none.qva' does not exist; make one with: quorvel-archive "
            "create none.qva\n");
}

TEST_P(ArchiveCommandsTest, ImportsExportAndPlainFiles) {
  MakeArchiveWithTags();
  WriteFile(dir_ / "export.csv",
            std::string(kExportHeader) +
                "\"FIC101.PV\",\"2018-02-14 01:00:10\",12.5,\"Good NonSpecific\"\r\n"
                "\"U1.STATUS\",\"2018-02-14 01:00:10\",\"RUN\",192\r\n");
  // A plain time without zone is shown time too; one with a zone is taken as written.
  WriteFile(
      dir_ / "plain.csv",
      "tag,time,value\nFIC101.PV,2018-02-14T00:00:20Z,13\nFIC101.PV,2018-02-14T01:00:30,14\n");
  Ok({"import", Location("a.qva"), "export.csv", "plain.csv", "--timezone", "-60"});
  EXPECT_EQ(InfoBody("a.qva"),
            "format version: 1\n"
            "tags:           2\n"
            "samples:        4\n"
            "time range:     2018-02-14T00:00:10Z to 2018-02-14T00:00:30Z\n" +
                std::string(GetParam() == Backend::kFile
                                ? "login:          off (anyone who can read the file can open it)\n"
                                : "login:          the server's (no reader roles)\n") +
                "\n"
                "name       type   samples  first                 last                  "
                "description\n"
                "FIC101.PV  float        3  2018-02-14T00:00:10Z  2018-02-14T00:00:30Z  Feed flow\n"
                "U1.STATUS  text         1  2018-02-14T00:00:10Z  2018-02-14T00:00:10Z\n");
}

TEST_P(ArchiveCommandsTest, ImportsSpreadsheetFilesAndSamplesWithoutValue) {
  MakeArchiveWithTags();
  const std::string a = Location("a.qva");
  WriteFile(dir_ / "sheet.csv",
            "Tag; Time; Value\r\nFIC101.PV;2018-02-14T00:00:20Z;12,5\r\n"
            "FIC101.PV;2018-02-14T00:00:30Z;#NULL#\r\nFIC101.PV;2018-02-14T00:00:40Z;\r\n"
            "U1.STATUS;2018-02-14T00:00:20Z;\"#NULL#\"\r\n");
  const Outcome comma = Run({"import", a, "sheet.csv"});
  EXPECT_EQ(comma.status, 1);
  EXPECT_EQ(comma.err,
            "quorvel-archive: sheet.csv:1: the first line 'Tag; Time; Value' is a plain header "
            "separated by ';', not by commas: import the file with --delimiter ';'; nothing of "
            "sheet.csv was imported\nquorvel-archive: 1 of 1 files refused\n");
  Ok({"import", a, "sheet.csv", "--delimiter", ";", "--decimal-comma"});
  WriteFile(dir_ / "export.csv",
            std::string(kExportHeader) +
                "\"FIC101.PV\",\"2018-02-14 00:00:50\",,\"Good NonSpecific\"\r\n");
  Ok({"import", a, "export.csv"});
  EXPECT_EQ(Samples("a.qva"), 5);
  EXPECT_EQ(Count("a.qva", "SELECT count(*) FROM sample WHERE value IS NULL",
                  "SELECT count(*) FROM quorvel.sample WHERE num_nonnulls(value_integer, "
                  "value_real, value_text, value_blob) = 0"),
            3);
  EXPECT_EQ(Count("a.qva", "SELECT count(*) FROM sample WHERE value = 12.5 OR value = '#NULL#'",
                  "SELECT count(*) FROM quorvel.sample WHERE value_real = 12.5 OR value_text = "
                  "convert_to('#NULL#', 'UTF8')"),
            2);
}

TEST_P(ArchiveCommandsTest, ImportRejectsABadFileWholeAndGoesOnWithTheOthers) {
  MakeArchiveWithTags();
  WriteFile(dir_ / "good.csv", "tag,time,value\nFIC101.PV,2018-02-14T00:00:20Z,13\n");
  WriteFile(dir_ / "bad.csv",
            "tag,time,value\nFIC101.PV,2018-02-14T00:00:30Z,14\nU1.STATUS,2018-02-14,\"x\"\n"
            "FIC101.PV,2018-02-14T00:00:40Z,fast\nFIC101.PV,2018-02-14T00:00:50Z,1,5\n");
  WriteFile(dir_ / "unknown.csv",
            "tag,time,value\nFIC101.PV,2018-03-14T00:00:30Z,14\nTI1,2018-03-14,1\n");
  const std::string a = Location("a.qva");
  // The advice is a command to copy into a shell: a URI's & and ? are quoted.
  const std::string a_word = GetParam() == Backend::kFile ? a : "'" + a + "'";
  const Outcome outcome = Run({"import", a, "bad.csv", "good.csv", "gone.csv", "unknown.csv"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err,
            "quorvel-archive: bad.csv:4: tag 'FIC101.PV': the value 'fast' is not a number (with a "
            "period as decimal separator), as a tag of type float needs\n"
            "quorvel-archive: bad.csv:5: the line has 4 fields; the header names 3 "
            "(tag,time,value); a value that holds a comma must be in double quotes (a number with "
            "a decimal comma too, read with --decimal-comma); nothing of bad.csv was imported\n"
            "quorvel-archive: cannot read 'gone.csv': No such file or directory; nothing of "
            "gone.csv was imported\n"
            "quorvel-archive: unknown.csv:3: archive '" +
                a + "' has no tag 'TI1'; add it first with: quorvel-archive add-tag " + a_word +
                " TI1 TYPE; nothing of unknown.csv was imported\n"
                "quorvel-archive: 3 of 4 files refused\n");
  EXPECT_EQ(Samples("a.qva"), 1);
}

TEST_P(ArchiveCommandsTest, ImportReplacesStoredSamplesOnlyWhenAsked) {
  MakeArchiveWithTags();
  WriteFile(dir_ / "one.csv", "tag,time,value\nFIC101.PV,2018-02-14T00:00:20Z,13\n");
  WriteFile(dir_ / "two.csv",
            "tag,time,value\nFIC101.PV,2018-02-14T00:00:21Z,14\n"
            "FIC101.PV,2018-02-14T00:00:20Z,15\n");
  // The same sample twice in one file, in a month of its own.
  WriteFile(dir_ / "twice.csv",
            "tag,time,value\nFIC101.PV,2019-05-01T00:00:00Z,1\nFIC101.PV,2019-06-01T00:00:00Z,2\n"
            "FIC101.PV,2019-05-01T00:00:00Z,3\n");
  const std::string a = Location("a.qva");
  Ok({"import", a, "one.csv"});
  const Outcome refused = Run({"import", a, "two.csv", "twice.csv"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "quorvel-archive: two.csv:3: tag 'FIC101.PV' has a sample at 2018-02-14T00:00:20Z "
            "already (stored before, or on an earlier line of this file); import with --replace "
            "to overwrite stored samples; nothing of two.csv was imported\n"
            "quorvel-archive: twice.csv:4: tag 'FIC101.PV' has a sample at 2019-05-01T00:00:00Z "
            "already (stored before, or on an earlier line of this file); import with --replace "
            "to overwrite stored samples; nothing of twice.csv was imported\n"
            "quorvel-archive: 2 of 2 files refused\n");
  EXPECT_EQ(SumOfValues("a.qva"), 13);
  Ok({"import", "--replace", a, "two.csv", "twice.csv"});
  // The last of a tag and time wins.
  EXPECT_EQ(SumOfValues("a.qva"), 14 + 15 + 3 + 2);
  EXPECT_EQ(Samples("a.qva"), 4);
}

TEST_P(ArchiveCommandsTest, VerboseRunsEndWithTheRate) {
  MakeArchiveWithTags();
  const std::string a = Location("a.qva");
  WriteFile(dir_ / "one.csv", "tag,time,value\nFIC101.PV,2018-02-14T00:00:20Z,13\n");
  const Outcome import = Run({"import", "-v", a, "one.csv"});
  EXPECT_EQ(import.status, 0);
  EXPECT_TRUE(std::regex_match(import.err, std::regex("one.csv: 1 samples imported\n"
                                                      "1 samples in [0-9]+\\.[0-9]{2} s \\([0-9]+ "
                                                      "samples/s\\)\n")))
      << import.err;
  const Outcome generate = Run({"generate", a, "--tags", "3", "--from", "2024-03-01T00:00:00Z",
                                "--to", "2024-03-01T01:00:00Z", "--interval", "10", "--verbose"});
  EXPECT_EQ(generate.status, 0);
  EXPECT_TRUE(std::regex_match(
      generate.err, std::regex("[0-9]+ samples in [0-9]+\\.[0-9]{2} s \\([0-9]+ samples/s\\)\n")))
      << generate.err;
}

TEST_P(ArchiveCommandsTest, GenerateIsQuietWithoutATerminalAndRepeatable) {
  // Over the turn of a month: the server archive makes both partitions.
  const std::vector<std::string> options = {"--tags",     "12",
                                            "--from",     "2024-03-31T12:00:00Z",
                                            "--to",       "2024-04-01T12:00:00Z",
                                            "--interval", "30",
                                            "--seed",     "42"};
  for (const char* name : {"a.qva", "b.qva"}) {
    Ok({"create", Location(name)});
    std::vector<std::string> args = {"generate", Location(name)};
    args.insert(args.end(), options.begin(), options.end());
    Ok(args);  // no progress bar: standard error is a file
  }
  const std::string a = InfoBody("a.qva");
  EXPECT_EQ(a, InfoBody("b.qva"));
  EXPECT_NE(a.find("FIC101.PV    float"), std::string::npos) << a;
  EXPECT_EQ(Count("a.qva", "SELECT sum(time_us % 1000003 + coalesce(length(value), 7)) FROM sample",
                  "SELECT sum(time_us % 1000003 + coalesce(length(value_text), "
                  "length(value_integer::text), "
                  "length(value_real::text), 7)) FROM quorvel.sample"),
            Count("b.qva", "SELECT sum(time_us % 1000003 + coalesce(length(value), 7)) FROM sample",
                  "SELECT sum(time_us % 1000003 + coalesce(length(value_text), "
                  "length(value_integer::text), "
                  "length(value_real::text), 7)) FROM quorvel.sample"));
}

TEST_P(ArchiveCommandsTest, GenerateRefusesBadOptionsAndClashingTags) {
  const std::string a = Location("a.qva");
  Ok({"create", a});
  Ok({"add-tag", a, "FIC101.PV", "text"});
  const Outcome clash = Run(
      {"generate", a, "--tags", "1", "--from", "today-1d", "--to", "today", "--interval", "60"});
  EXPECT_EQ(clash.status, 1);
  EXPECT_EQ(clash.err, "quorvel-archive: archive '" + a +
                           "' has a tag 'FIC101.PV' of type text; generate would "
                           "make it float: use another archive, or other --types\n");
  const Outcome time = Run(
      {"generate", a, "--tags", "1", "--from", "yesterday", "--to", "today", "--interval", "60"});
  EXPECT_EQ(time.status, 2);
  EXPECT_TRUE(time.err.starts_with("quorvel-archive: --from: 'yesterday' is not a time;"))
      << time.err;
  const Outcome huge = Run({"generate", a, "--tags", "1000000", "--from", "2000-01-01", "--to",
                            "2020-01-01", "--interval", "0.001"});
  EXPECT_EQ(huge.status, 2);
  EXPECT_TRUE(
      huge.err.starts_with("quorvel-archive: --tags 1000000 with 631152000001 samples "
                           "each is more than 1000000000000 samples"))
      << huge.err;
  EXPECT_EQ(Samples("a.qva"), 0);
}

TEST_P(ArchiveCommandsTest, UsersAreAddedRefusedAndRemoved) {
  const std::string a = Location("a.qva");
  Ok({"create", a});
  Ok({"add-user", a, "bob"}, "Tr0ub4dor&3\n");
  const Outcome again = Run({"add-user", a, "BOB"}, "other\n");
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "quorvel-archive: archive '" + a +
                           "' has a user 'bob' already; use --replace "
                           "to give it a new password\n");
  const Outcome empty = Run({"add-user", a, "eve"}, "\r\n");
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.err,
            "quorvel-archive: the password for user 'eve' is empty; an empty password "
            "is not accepted\n");
  // A password on the command line is refused and never repeated.
  const Outcome argument = Run({"add-user", a, "eve", "hunter2"});
  EXPECT_EQ(argument.status, 2);
  EXPECT_EQ(argument.err.find("hunter2"), std::string::npos) << argument.err;
  EXPECT_NE(Run({"info", a})
                .out.find(GetParam() == Backend::kFile
                              ? "login:          on (1 user: bob)\n"
                              : "login:          the server's (1 reader role: bob)\n"),
            std::string::npos);

  Ok({"add-user", a, "bob", "--replace"}, "new one\n");
  const Outcome removed = Run({"remove-user", a, "Bob"});
  EXPECT_EQ(removed.status, 0);
  const Outcome gone = Run({"remove-user", a, "bob"});
  EXPECT_EQ(gone.status, 1);
  EXPECT_EQ(gone.err, "quorvel-archive: archive '" + a + "' has no user 'bob'\n");
}

// The tag list to paste into quorvel.ini, and as CSV: names with a comma,
// double quotes, apostrophes at both ends and letters of two bytes.
TEST_P(ArchiveCommandsTest, InfoListsTheTagsAsASettingsSectionOrCsv) {
  const std::string a = Location("a.qva");
  Ok({"create", a});
  const std::vector<std::pair<std::string, std::string>> tags = {{"FIC101.PV", "float"},
                                                                 {"Gr\xc3\xbc\xc3\x9f"
                                                                  "e, \"Nr\" 1",
                                                                  "text"},
                                                                 {"'FIC101.PV'", "int32"},
                                                                 {"\xc3\x84rger", "bool"}};
  for (const auto& [name, type] : tags) Ok({"add-tag", a, name, type});
  WriteFile(dir_ / "one.csv",
            "tag,time,value\nFIC101.PV,2024-03-01T00:00:00Z,1\nFIC101.PV,2024-03-01T00:00:10Z,2\n");
  Ok({"import", a, "one.csv"});

  const Outcome ini = Run({"info", a, "--tags", "--format", "ini"});
  EXPECT_EQ(ini.status, 0) << ini.err;
  EXPECT_EQ(ini.out,
            "[Tags]\nnumberOfTags=4\n1 Tag=FIC101.PV\n2 Tag=Gr\xc3\xbc\xc3\x9f"
            "e, \"Nr\" 1\n"
            "3 Tag=\"'FIC101.PV'\"\n4 Tag=\xc3\x84rger\n");
  // Read back as quorvel reads its settings: every name as it is.
  const TagsFromSettings read = ReadTagsFromSettings(IniFile(ini.out));
  ASSERT_EQ(read.count, 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(read.tags.Name(i + 1), tags[i].first) << i;

  const Outcome csv = Run({"info", a, "--format", "csv"});
  EXPECT_EQ(csv.status, 0) << csv.err;
  EXPECT_EQ(csv.out,
            "name,type,samples,first,last\r\n"
            "FIC101.PV,float,2,2024-03-01T00:00:00Z,2024-03-01T00:00:10Z\r\n"
            "\"Gr\xc3\xbc\xc3\x9f"
            "e, \"\"Nr\"\" 1\",text,0,,\r\n"
            "'FIC101.PV',int32,0,,\r\n"
            "\xc3\x84rger,bool,0,,\r\n");

  // The table lines its columns up by what a terminal shows: the type
  // column starts in the same column on every row.
  const std::string table = InfoBody("a.qva");
  const std::string rows = table.substr(table.find("\nname") + 1);
  std::size_t line_start = 0;
  std::vector<std::size_t> type_columns;
  while (line_start < rows.size()) {
    const std::size_t end = rows.find('\n', line_start);
    const std::string line = rows.substr(line_start, end - line_start);
    const std::size_t type = line.find_first_of("tfib", line.find("  "));
    type_columns.push_back(DisplayWidth(line.substr(0, type)));
    line_start = end + 1;
  }
  ASSERT_EQ(type_columns.size(), 5u) << rows;
  for (std::size_t column : type_columns) EXPECT_EQ(column, type_columns[0]) << rows;

  const Outcome wrong = Run({"info", a, "--format", "json"});
  EXPECT_EQ(wrong.status, 2);
  EXPECT_EQ(wrong.err,
            "quorvel-archive: --format needs table, ini or csv, not 'json'\nTry 'quorvel-archive "
            "info --help'.\n");
}

// A name that a settings file cannot hold as it is (written by another
// program) is left out of the section, named, and fails the command.
TEST_F(QuorvelArchiveTest, InfoLeavesOutOfTheSettingsSectionANameItCannotHold) {
  Ok({"create", "a.qva"});
  Ok({"add-tag", "a.qva", "FIC101.PV", "float"});
  ArchiveFile::Open(*env_, dir_ / "a.qva", ArchiveAccess::kWrite)
      ->database()
      .Execute(
          "INSERT INTO tag (name, value_type) VALUES ('two' || char(10) || 'lines', 'float'), "
          "(printf('%.255c', 'x'), 'float'), ('P2', 'float')");
  const Outcome ini = Run({"info", "a.qva", "--format", "ini"});
  EXPECT_EQ(ini.status, 1);
  EXPECT_EQ(ini.out, "[Tags]\nnumberOfTags=2\n1 Tag=FIC101.PV\n2 Tag=P2\n");
  EXPECT_EQ(ini.err,
            "quorvel-archive: tag 'two\\x0Alines' is left out of the [Tags] section: it holds a "
            "line break or a NUL\n"
            "quorvel-archive: tag '" +
                std::string(255, 'x') +
                "' is left out of the [Tags] section: it is longer than the 254 characters a "
                "setting can hold\n");
}

TEST_F(QuorvelArchiveTest, UsersGetHashedPasswordsFromStandardInput) {
  Ok({"create", "a.qva"});
  Ok({"add-user", "a.qva", "bob"}, "Tr0ub4dor&3\n");
  EXPECT_EQ(ReadFile(dir_ / "a.qva").find("Tr0ub4dor&3"), std::string::npos);
  {
    auto archive = ArchiveFile::Open(*env_, dir_ / "a.qva", ArchiveAccess::kRead);
    Statement hash = archive->database().Prepare("SELECT password_hash FROM login");
    ASSERT_TRUE(hash.Step());
    const std::string stored(hash.ColumnText(0));
    EXPECT_TRUE(VerifyPassword(stored, "Tr0ub4dor&3"));
    EXPECT_FALSE(VerifyPassword(stored, "Tr0ub4dor&4"));  // a wrong password
  }
  const std::string info = Run({"info", "a.qva"}).out;
  EXPECT_EQ(info.find("$argon2"), std::string::npos) << info;
  const Outcome removed = Run({"remove-user", "a.qva", "Bob"});
  EXPECT_EQ(removed.status, 0);
  EXPECT_EQ(removed.err,
            "quorvel-archive: note: a.qva has no users now, so login is off: anyone "
            "who can read the file can open it\n");
}

// Regression: a location of a misspelt scheme or in libpq's keyword=value
// form was looked for as a file, and its message showed the password.
TEST_F(QuorvelArchiveTest, LocationsThatReadAsConnectionsAreRefusedWithoutTheirPasswords) {
  const struct {
    const char* location;
    const char* err;
  } kCases[] = {
      {"postgresq://op:QQ1aQQ2b@plant/db",
       "quorvel-archive: archive 'postgresq://op:****@plant/db' is neither a file's path nor a "
       "postgresql:// or postgres:// URI, and holds a password, which is never given on the "
       "command line\n"},
      {"host=db password=QQ1aQQ2b",
       "quorvel-archive: archive 'host=db password=****' is written as keyword=value pairs, "
       "which quorvel-archive does not read: name a server archive by a postgresql:// URI or a "
       "service (postgresql:///?service=NAME), and a file whose name holds '=' as ./NAME\n"},
      {"POSTGRESQL://op:QQ1aQQ2b@plant/db",
       "quorvel-archive: archive 'POSTGRESQL://op:****@plant/db' holds a password; a password "
       "is never given on the command line: put it in the password file (~/.pgpass, or the file "
       "PGPASSFILE names) or a service file, and leave it out of the URI\n"},
      {"PostgreSQL://admin:QQ1aQQ2b@plant/db",
       "quorvel-archive: archive 'PostgreSQL://admin:****@plant/db' holds a password; a password "
       "is never given on the command line: put it in the password file (~/.pgpass, or the file "
       "PGPASSFILE names) or a service file, and leave it out of the URI\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.location);
    for (const char* command : {"info", "create"}) {
      const Outcome outcome = Run({command, c.location});
      EXPECT_EQ(outcome.status, 1);
      EXPECT_EQ(outcome.err, c.err);
    }
  }
  EXPECT_EQ(test_support::ListDirectory(dir_.path()), std::vector<std::string>{});
}

// Regression: info --source took a PostgreSQL URI with a password, which
// other users see in the process list; an ODBC PWD= was refused.
TEST_F(QuorvelArchiveTest, InfoSourceRefusesEveryServerThatHoldsAPassword) {
  WriteFile(dir_ / "source.ini", "[Samples]\nlayout = tag history\n");
  const std::string uri_refusal =
      "holds a password; a password is never given on the command line: put it in the password "
      "file (~/.pgpass, or the file PGPASSFILE names) or a service file, and leave it out of the "
      "URI\n";
  const struct {
    const char* server;
    std::string err;
  } kCases[] = {
      {"postgresql://op:QQ1aQQ2b@plant/db",
       "quorvel-archive: the URI 'postgresql://op:****@plant/db' " + uri_refusal},
      {"postgres://plant/db?password=QQ1aQQ2b",
       "quorvel-archive: the URI 'postgres://plant/db?password=****' " + uri_refusal},
      {"PostgreSQL://plant/db?sslmode=require&pass%77ord=QQ1aQQ2b",
       "quorvel-archive: the URI 'PostgreSQL://plant/db?sslmode=require&pass%77ord=****' " +
           uri_refusal},
      {"odbc:DSN=plant;PWD=QQ1aQQ2b",
       "quorvel-archive: the connection string 'odbc:DSN=plant;PWD=****' holds a password, which "
       "other users can see on a command line: name a DSN of odbc.ini that holds the login "
       "(odbc:DSN=NAME)\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.server);
    const Outcome outcome = Run({"info", "--source", "source.ini", c.server});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_EQ(outcome.out, "");
  }
}

// Regression: a description's bytes were quoted into the message raw, so
// that a CR or a terminal's escape sequence reached the terminal.
TEST_F(QuorvelArchiveTest, MessagesShowControlCharactersEscaped) {
  WriteFile(dir_ / "bad.ini",
            "[Samples]\nlayout = tag history\n[Ab\x1B[2J\x07"
            "c]\n");
  const Outcome outcome = Run({"info", "--source", "bad.ini", "odbc:DSN=plant"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err,
            "quorvel-archive: source bad.ini line 3: unknown section [Ab\\x1B[2J\\x07c]; accepted: "
            "Samples, Tags\n");
}

// Regression: an archive file whose name holds '=' was refused as a
// keyword/value connection, an existing one too.
TEST_F(QuorvelArchiveTest, AnArchiveFileWhoseNameHoldsAnEqualsSignIsAFile) {
  std::filesystem::create_directory(dir_.path() + "/plant=north");
  for (const char* created : {"k=v.db", "plant=north/archive.qva", "./host=db.qva"}) {
    SCOPED_TRACE(created);
    Ok({"create", created});
    Ok({"add-tag", created, "FIC101", "float"});
  }
  for (const char* opened : {"k=v.db", "plant=north/archive.qva", "host=db.qva"}) {
    SCOPED_TRACE(opened);
    const Outcome info = Run({"info", opened});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(info.out.rfind(std::string("archive:        ") + opened + "\n", 0), 0u) << info.out;
  }
  // A name libpq reads as its pairs, and no file of it: a connection.
  const Outcome missing = Run({"info", "host=db.qva port=5432"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("is written as keyword=value pairs"), std::string::npos)
      << missing.err;
}

TEST_F(QuorvelArchiveTest, InfoRefusesWhatIsNotAnArchive) {
  WriteFile(dir_ / "notes.txt", "hello");
  const Outcome outcome = Run({"info", "notes.txt"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err,
            "quorvel-archive: 'notes.txt' is not a Quorvel archive: file is not a database\n");
}

TEST_F(QuorvelArchiveTest, HelpAndUsageErrors) {
  for (const char* command :
       {"create", "add-tag", "import", "generate", "add-user", "remove-user", "info", "upgrade"}) {
    const Outcome help = Run({command, "--help"});
    EXPECT_EQ(help.status, 0) << command;
    EXPECT_TRUE(help.out.starts_with(std::string("Usage: quorvel-archive ") + command)) << command;
  }
  // Users of both kinds: a file's login users, a server archive's reader
  // roles.
  for (const char* command : {"remove-user", "info"}) {
    std::string help = Run({command, "--help"}).out;
    std::replace(help.begin(), help.end(), '\n', ' ');
    EXPECT_NE(help.find("login user"), std::string::npos) << command;
    EXPECT_NE(help.find("reader role"), std::string::npos) << command;
  }
  const Outcome limit = Run({"add-user", "a.qva", "bob", "--connection-limit", "5"});
  EXPECT_EQ(limit.status, 2);
  EXPECT_EQ(limit.err,
            "quorvel-archive: --connection-limit is for the reader roles of a server archive; an "
            "archive file has no sessions to limit\nTry 'quorvel-archive add-user --help'.\n");
  const Outcome overview = Run({"--help"});
  EXPECT_EQ(overview.status, 0);
  EXPECT_NE(overview.out.find("  generate ARCHIVE"), std::string::npos);
  const Outcome none = Run({});
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.err, "quorvel-archive: no command given\nTry 'quorvel-archive --help'.\n");
  const Outcome delimiter = Run({"import", "a.qva", "x.csv", "--delimiter", ";;"});
  EXPECT_EQ(delimiter.status, 2);
  EXPECT_EQ(delimiter.err,
            "quorvel-archive: --delimiter needs one character such as ';' or '|', or the word tab, "
            "not ';;' (double quotes and blanks cannot separate fields)\nTry 'quorvel-archive "
            "import --help'.\n");
  const Outcome option = Run({"info", "a.qva", "--all"});
  EXPECT_EQ(option.status, 2);
  EXPECT_EQ(option.err,
            "quorvel-archive: unknown option --all for info\nTry 'quorvel-archive info --help'.\n");
}

}  // namespace
}  // namespace quorvel
