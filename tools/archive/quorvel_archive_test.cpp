// End-to-end tests: they run the built quorvel-archive in a temporary
// directory, as a user or a script would.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "platform/posix_env.h"
#include "tools/archive/archive_file.h"
#include "tools/archive/scoped_temp_dir.h"
#include "tools/archive/users.h"

namespace quorvel {
namespace {

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

constexpr const char* kExportHeader = "tagName, TimeStamp, Value, Quality\r\n";

class QuorvelArchiveTest : public ::testing::Test {
 protected:
  Outcome Run(const std::vector<std::string>& args, const std::string& input = "") {
    dir_.Write(".stdin", input);
    std::string command =
        "cd " + ShellQuoted(dir_.path()) + " && " + ShellQuoted(QUORVEL_ARCHIVE_PROGRAM);
    for (const std::string& arg : args) command += " " + ShellQuoted(arg);
    command += " <.stdin >.stdout 2>.stderr; echo $? >.status";
    if (std::system(command.c_str()) != 0) ADD_FAILURE() << "cannot run " << command;
    return Outcome{std::atoi(dir_.Read(".status").c_str()), dir_.Read(".stdout"),
                   dir_.Read(".stderr")};
  }
  // Runs a command that must succeed silently.
  void Ok(const std::vector<std::string>& args, const std::string& input = "") {
    const Outcome outcome = Run(args, input);
    EXPECT_EQ(outcome.status, 0) << args[0] << ": " << outcome.err;
    EXPECT_EQ(outcome.err, "") << args[0];
  }
  std::string Info(const std::string& archive) { return Run({"info", archive, "--tags"}).out; }
  std::int64_t Query(const std::string& archive, const std::string& sql) {
    return ArchiveFile::Open(*env_, dir_.Path(archive), ArchiveAccess::kRead)
        ->database()
        .QueryInt64(sql);
  }
  void MakeArchiveWithTags() {
    Ok({"create", "a.qva"});
    Ok({"add-tag", "a.qva", "FIC101.PV", "float", "--description", "Feed flow"});
    Ok({"add-tag", "a.qva", "U1.STATUS", "text"});
  }

  ScopedTempDir dir_;
  std::unique_ptr<Env> env_ = MakePosixEnv("quorvel-archive");
};

TEST_F(QuorvelArchiveTest, CreateRefusesAnExistingFile) {
  Ok({"create", "a.qva"});
  EXPECT_EQ(Query("a.qva", "PRAGMA user_version"), 1);
  dir_.Write("b.qva", "keep me");
  const Outcome outcome = Run({"create", "b.qva"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err,
            "quorvel-archive: 'b.qva' exists already; create never overwrites a file: choose "
            "another name, or remove the file first if it is no longer needed\n");
  EXPECT_EQ(dir_.Read("b.qva"), "keep me");
}

TEST_F(QuorvelArchiveTest, AddTagRefusesDuplicatesAndUnknownTypes) {
  MakeArchiveWithTags();
  const Outcome duplicate = Run({"add-tag", "a.qva", "fic101.pv", "double"});
  EXPECT_EQ(duplicate.status, 1);
  EXPECT_EQ(duplicate.err,
            "quorvel-archive: archive 'a.qva' has a tag 'FIC101.PV' already (names are compared "
            "without regard to case); choose another name for 'fic101.pv'\n");
  const Outcome type = Run({"add-tag", "a.qva", "T2", "real"});
  EXPECT_EQ(type.status, 2);
  EXPECT_EQ(type.err,
            "quorvel-archive: 'real' is not a value type; use one of float, double, int16, int32, "
            "int64, bool, text, datetime\nTry 'quorvel-archive add-tag --help'.\n");
  const Outcome missing = Run({"add-tag", "none.qva", "T2", "float"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err,
            "quorvel-archive: archive 'none.qva' does not exist; make one with: quorvel-archive "
            "create none.qva\n");
  EXPECT_EQ(Query("a.qva", "SELECT count(*) FROM tag"), 2);
}

TEST_F(QuorvelArchiveTest, ImportsExportAndPlainFiles) {
  MakeArchiveWithTags();
  dir_.Write("export.csv", std::string(kExportHeader) +
                               "\"FIC101.PV\",\"2018-02-14 01:00:10\",12.5,\"Good NonSpecific\"\r\n"
                               "\"U1.STATUS\",\"2018-02-14 01:00:10\",\"RUN\",192\r\n");
  // A plain time without zone is shown time too; one with a zone is taken as written.
  dir_.Write(
      "plain.csv",
      "tag,time,value\nFIC101.PV,2018-02-14T00:00:20Z,13\nFIC101.PV,2018-02-14T01:00:30,14\n");
  Ok({"import", "a.qva", "export.csv", "plain.csv", "--timezone", "-60"});
  EXPECT_EQ(Info("a.qva"),
            "archive:        a.qva\n"
            "format version: 1\n"
            "tags:           2\n"
            "samples:        4\n"
            "time range:     2018-02-14T00:00:10Z to 2018-02-14T00:00:30Z\n"
            "login:          off (anyone who can read the file can open it)\n"
            "\n"
            "name       type   samples  first                 last                  description\n"
            "FIC101.PV  float        3  2018-02-14T00:00:10Z  2018-02-14T00:00:30Z  Feed flow\n"
            "U1.STATUS  text         1  2018-02-14T00:00:10Z  2018-02-14T00:00:10Z\n");
}

TEST_F(QuorvelArchiveTest, ImportRejectsABadFileWholeAndGoesOnWithTheOthers) {
  MakeArchiveWithTags();
  dir_.Write("good.csv", "tag,time,value\nFIC101.PV,2018-02-14T00:00:20Z,13\n");
  dir_.Write("bad.csv",
             "tag,time,value\nFIC101.PV,2018-02-14T00:00:30Z,14\nU1.STATUS,2018-02-14,\"x\"\n"
             "FIC101.PV,2018-02-14T00:00:40Z,fast\nFIC101.PV,2018-02-14T00:00:50Z,1,5\n");
  const Outcome outcome = Run({"import", "a.qva", "bad.csv", "good.csv", "gone.csv"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err,
            "quorvel-archive: bad.csv:4: tag 'FIC101.PV': the value 'fast' is not a number (with a "
            "period as decimal separator), as a tag of type float needs\n"
            "quorvel-archive: bad.csv:5: the line has 4 fields; the header names 3 "
            "(tag,time,value); a value that holds a comma must be in double quotes (a number with "
            "a decimal comma too, read with --decimal-comma); nothing of bad.csv was imported\n"
            "quorvel-archive: cannot read 'gone.csv': No such file or directory; nothing of "
            "gone.csv was imported\n"
            "quorvel-archive: 2 of 3 files refused\n");
  EXPECT_EQ(Query("a.qva", "SELECT count(*) FROM sample"), 1);
}

TEST_F(QuorvelArchiveTest, ImportReplacesStoredSamplesOnlyWhenAsked) {
  MakeArchiveWithTags();
  dir_.Write("one.csv", "tag,time,value\nFIC101.PV,2018-02-14T00:00:20Z,13\n");
  dir_.Write("two.csv",
             "tag,time,value\nFIC101.PV,2018-02-14T00:00:21Z,14\n"
             "FIC101.PV,2018-02-14T00:00:20Z,15\n");
  Ok({"import", "a.qva", "one.csv"});
  const Outcome refused = Run({"import", "a.qva", "two.csv"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "quorvel-archive: two.csv:3: tag 'FIC101.PV' has a sample at 2018-02-14T00:00:20Z "
            "already (stored before, or on an earlier line of this file); import with --replace "
            "to overwrite stored samples; nothing of two.csv was imported\n"
            "quorvel-archive: 1 of 1 files refused\n");
  EXPECT_EQ(Query("a.qva", "SELECT sum(value) FROM sample"), 13);
  Ok({"import", "--replace", "a.qva", "two.csv"});
  EXPECT_EQ(Query("a.qva", "SELECT sum(value) FROM sample"), 29);
}

TEST_F(QuorvelArchiveTest, VerboseRunsEndWithTheRate) {
  MakeArchiveWithTags();
  dir_.Write("one.csv", "tag,time,value\nFIC101.PV,2018-02-14T00:00:20Z,13\n");
  const Outcome import = Run({"import", "-v", "a.qva", "one.csv"});
  EXPECT_EQ(import.status, 0);
  EXPECT_TRUE(std::regex_match(import.err, std::regex("one.csv: 1 samples imported\n"
                                                      "1 samples in [0-9]+\\.[0-9]{2} s \\([0-9]+ "
                                                      "samples/s\\)\n")))
      << import.err;
  const Outcome generate =
      Run({"generate", "a.qva", "--tags", "3", "--from", "2024-03-01T00:00:00Z", "--to",
           "2024-03-01T01:00:00Z", "--interval", "10", "--verbose"});
  EXPECT_EQ(generate.status, 0);
  EXPECT_TRUE(std::regex_match(
      generate.err, std::regex("[0-9]+ samples in [0-9]+\\.[0-9]{2} s \\([0-9]+ samples/s\\)\n")))
      << generate.err;
}

TEST_F(QuorvelArchiveTest, GenerateIsQuietWithoutATerminalAndRepeatable) {
  const std::vector<std::string> options = {"--tags",     "12",
                                            "--from",     "2024-03-01T00:00:00Z",
                                            "--to",       "2024-03-02T00:00:00Z",
                                            "--interval", "30",
                                            "--seed",     "42"};
  for (const char* name : {"a.qva", "b.qva"}) {
    Ok({"create", name});
    std::vector<std::string> args = {"generate", name};
    args.insert(args.end(), options.begin(), options.end());
    Ok(args);  // no progress bar: standard error is a file
  }
  const std::string a = Info("a.qva");
  EXPECT_EQ(a.substr(a.find("tags:")), Info("b.qva").substr(a.find("tags:")));
  EXPECT_NE(a.find("FIC101.PV    float"), std::string::npos) << a;
  const std::string sum = "SELECT sum(time_us % 1000003 + coalesce(length(value), 7)) FROM sample";
  EXPECT_EQ(Query("a.qva", sum), Query("b.qva", sum));
}

TEST_F(QuorvelArchiveTest, GenerateRefusesBadOptionsAndClashingTags) {
  Ok({"create", "a.qva"});
  Ok({"add-tag", "a.qva", "FIC101.PV", "text"});
  const Outcome clash = Run({"generate", "a.qva", "--tags", "1", "--from", "today-1d", "--to",
                             "today", "--interval", "60"});
  EXPECT_EQ(clash.status, 1);
  EXPECT_EQ(clash.err,
            "quorvel-archive: archive 'a.qva' has a tag 'FIC101.PV' of type text; generate would "
            "make it float: use another archive, or other --types\n");
  const Outcome time = Run({"generate", "a.qva", "--tags", "1", "--from", "yesterday", "--to",
                            "today", "--interval", "60"});
  EXPECT_EQ(time.status, 2);
  EXPECT_TRUE(time.err.starts_with("quorvel-archive: --from: 'yesterday' is not a time;"))
      << time.err;
  const Outcome huge = Run({"generate", "a.qva", "--tags", "1000000", "--from", "2000-01-01",
                            "--to", "2020-01-01", "--interval", "0.001"});
  EXPECT_EQ(huge.status, 2);
  EXPECT_TRUE(
      huge.err.starts_with("quorvel-archive: --tags 1000000 with 631152000001 samples "
                           "each is more than 1000000000000 samples"))
      << huge.err;
  EXPECT_EQ(Query("a.qva", "SELECT count(*) FROM sample"), 0);
}

TEST_F(QuorvelArchiveTest, UsersGetHashedPasswordsFromStandardInput) {
  Ok({"create", "a.qva"});
  Ok({"add-user", "a.qva", "bob"}, "Tr0ub4dor&3\n");
  EXPECT_EQ(dir_.Read("a.qva").find("Tr0ub4dor&3"), std::string::npos);
  {
    auto archive = ArchiveFile::Open(*env_, dir_.Path("a.qva"), ArchiveAccess::kRead);
    Statement hash = archive->database().Prepare("SELECT password_hash FROM login");
    ASSERT_TRUE(hash.Step());
    const std::string stored(hash.ColumnText(0));
    EXPECT_TRUE(VerifyPassword(stored, "Tr0ub4dor&3"));
    EXPECT_FALSE(VerifyPassword(stored, "Tr0ub4dor&4"));  // a wrong password
  }
  const std::string info = Run({"info", "a.qva"}).out;
  EXPECT_NE(info.find("login:          on (1 user: bob)\n"), std::string::npos) << info;
  EXPECT_EQ(info.find("$argon2"), std::string::npos) << info;

  const Outcome again = Run({"add-user", "a.qva", "BOB"}, "other\n");
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err,
            "quorvel-archive: archive 'a.qva' has a user 'bob' already; use --replace "
            "to give it a new password\n");
  const Outcome empty = Run({"add-user", "a.qva", "eve"}, "\r\n");
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.err,
            "quorvel-archive: the password for user 'eve' is empty; an empty password "
            "is not accepted\n");
  // A password on the command line is refused and never repeated.
  const Outcome argument = Run({"add-user", "a.qva", "eve", "hunter2"});
  EXPECT_EQ(argument.status, 2);
  EXPECT_EQ(argument.err.find("hunter2"), std::string::npos) << argument.err;

  Ok({"add-user", "a.qva", "bob", "--replace"}, "new one\n");
  const Outcome removed = Run({"remove-user", "a.qva", "Bob"});
  EXPECT_EQ(removed.status, 0);
  EXPECT_EQ(removed.err,
            "quorvel-archive: note: a.qva has no users now, so login is off: anyone "
            "who can read the file can open it\n");
  const Outcome gone = Run({"remove-user", "a.qva", "bob"});
  EXPECT_EQ(gone.status, 1);
  EXPECT_EQ(gone.err, "quorvel-archive: archive 'a.qva' has no user 'bob'\n");
}

TEST_F(QuorvelArchiveTest, InfoRefusesWhatIsNotAnArchive) {
  dir_.Write("notes.txt", "hello");
  const Outcome outcome = Run({"info", "notes.txt"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err,
            "quorvel-archive: 'notes.txt' is not a Quorvel archive: file is not a database\n");
}

TEST_F(QuorvelArchiveTest, HelpAndUsageErrors) {
  for (const char* command :
       {"create", "add-tag", "import", "generate", "add-user", "remove-user", "info"}) {
    const Outcome help = Run({command, "--help"});
    EXPECT_EQ(help.status, 0) << command;
    EXPECT_TRUE(help.out.starts_with(std::string("Usage: quorvel-archive ") + command)) << command;
  }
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
