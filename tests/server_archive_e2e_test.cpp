// Quorvel against the archive on a PostgreSQL server: the same data in an
// archive file and in a server archive, both written by quorvel-archive,
// exported by the built program with the same settings, gives the same
// export files byte for byte and the same log (but for the server line and
// durations); and the server's faults, each with a real server.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "src/historian/libpq/testing/postgres_test_server.h"
#include "tests/e2e_server_support.h"

namespace quorvel::e2e {
namespace {

using test_support::PostgresServer;
using test_support::PrivateCluster;
using test_support::SharedPostgresServer;
using test_support::TestDatabase;

constexpr char kUnhandled[] = "ERROR | Unhandled error in Quorvel: ";

// Every value type, texts with quotes, commas and UTF-8, a sample without
// value, integer qualities, a microsecond, midnights between windows and
// the hours around both daylight-saving changes of Europe/Berlin in 2018.
constexpr char kReadings[] =
    "tag,time,value,quality\n"
    "Flow,2018-02-14T00:00:00Z,1.5,Good NonSpecific\n"
    "Flow,2018-02-14T06:00:00.000250Z,,Bad\n"
    "Flow,2018-02-15T00:00:00Z,0.1,Good NonSpecific\n"
    "Flow,2018-02-15T23:59:59.999999Z,3.25,Good NonSpecific\n"
    "Level,2018-02-14T12:00:00Z,0.1,Good NonSpecific\n"
    "Level,2018-02-15T12:00:00Z,1e300,Good NonSpecific\n"
    "Count,2018-02-14T12:00:00Z,-32768,192\n"
    "Count,2018-02-15T12:00:00Z,32767,-1\n"
    "Total,2018-02-14T12:00:00Z,-9223372036854775808,1099511627776\n"
    "Run,2018-02-14T12:00:00Z,true,Good NonSpecific\n"
    "Run,2018-02-15T12:00:00Z,false,Good NonSpecific\n"
    "Status,2018-02-14T12:00:00Z,\"a \"\"quoted\"\", text\",Good NonSpecific\n"
    "Status,2018-02-15T12:00:00Z,caf\xc3\xa9 \xe2\x82\xac,\"Uncertain, last\"\n"
    "Changed,2018-02-14T12:00:00Z,2018-01-01T00:00:00.000001Z,Good NonSpecific\n"
    "O'Brien; DROP TABLE quorvel.tag --\\,2018-02-14T12:00:00Z,7,Good NonSpecific\n"
    "\xc3\x84rger,2018-02-14T12:00:00Z,8,Good NonSpecific\n"
    "Flow,2018-03-25T00:30:00Z,10,Good NonSpecific\n"
    "Flow,2018-03-25T01:30:00Z,11,Good NonSpecific\n"
    "Flow,2018-10-28T00:30:00Z,12,Good NonSpecific\n"
    "Flow,2018-10-28T01:30:00Z,13,Good NonSpecific\n";

const std::vector<std::pair<std::string, std::string>> kTags = {
    {"Flow", "float"},         {"Level", "double"},
    {"Count", "int16"},        {"Total", "int64"},
    {"Run", "bool"},           {"Status", "text"},
    {"Changed", "datetime"},   {"O'Brien; DROP TABLE quorvel.tag --\\", "int32"},
    {"\xc3\x84rger", "int32"},
};

// Makes the archive `target` (a file or a URI) in `dir` and fills it.
void Fill(const std::string& target, const std::string& dir) {
  ASSERT_EQ(Tool({"create", target}, dir).exit_status, 0);
  for (const auto& [name, type] : kTags) {
    const ProgramResult added = Tool({"add-tag", target, name, type}, dir);
    ASSERT_EQ(added.exit_status, 0) << added.standard_error;
  }
  WriteFile(dir + "/readings.csv", kReadings);
  const ProgramResult imported = Tool({"import", target, "readings.csv"}, dir);
  ASSERT_EQ(imported.exit_status, 0) << imported.standard_error;
  const ProgramResult generated =
      Tool({"generate", target, "--tags", "4", "--from", "2018-02-13T00:00:00Z", "--to",
            "2018-02-17T00:00:00Z", "--interval", "60", "--seed", "11"},
           dir);
  ASSERT_EQ(generated.exit_status, 0) << generated.standard_error;
}

// What a run left: its exit status, its log without the server line, and
// its export files by name without the time of their making.
struct RunOutput {
  int exit_status = -1;
  std::string standard_error;
  std::vector<std::string> log;
  std::string server_line;
  std::map<std::string, std::string> files;
};

struct ExportCase {
  const char* name;
  std::string historian;  // lines of [Historian] besides server
  std::vector<std::string> tags;
  std::string start = "201802140000";
  std::string end = "201802160000";
  std::vector<std::string> environment = {};  // NAME=VALUE for the run
};

// Runs quorvel in `dir` on `server`. Every run uses the same names (run.ini,
// out/), so that runs on different archives log the same; `out` is removed
// after its files are read.
RunOutput RunQuorvel(const std::string& dir, const std::string& server, const ExportCase& c) {
  const std::string out = "out";
  std::string settings = "[General]\r\noutputDir=" + out + "\r\n[Historian]\r\nserver=" + server +
                         "\r\n" + c.historian +
                         "[Tags]\r\nnumberOfTags=" + std::to_string(c.tags.size()) + "\r\n";
  for (std::size_t i = 0; i < c.tags.size(); ++i) {
    settings += std::to_string(i + 1) + " Tag=" + c.tags[i] + "\r\n";
  }
  WriteFile(dir + "/run.ini", settings);
  std::vector<std::string> argv = {"/usr/bin/env"};
  argv.insert(argv.end(), c.environment.begin(), c.environment.end());
  argv.insert(argv.end(), {QUORVEL_BINARY, "run.ini", c.start, c.end});
  const ProgramResult result = RunProgram(argv, dir);
  RunOutput output;
  output.exit_status = result.exit_status;
  output.standard_error = result.standard_error;
  for (const std::string& line : StrippedLog(dir + "/quorvel.log")) {
    if (line.starts_with("DEBUG | server     : ")) {
      output.server_line = line;
    } else {
      output.log.push_back(line);
    }
  }
  if (std::filesystem::is_directory(dir + "/" + out)) {
    for (const std::string& file : ListDirectory(dir + "/" + out)) {
      output.files[file.substr(16)] = ReadFile(dir + "/" + out + "/" + file);
    }
  }
  std::filesystem::remove_all(dir + "/" + out);
  return output;
}

class ServerExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Fill("plant.qva", dir_.path());
    Fill(database_.SocketUri(), dir_.path());
  }

  TempDir dir_;
  TestDatabase database_;
};

TEST_F(ServerExportTest, ExportsAreByteForByteThoseOfTheArchiveFile) {
  std::vector<std::string> all;
  for (const auto& [name, type] : kTags) all.push_back(name);
  for (const char* generated : {"FIC101.PV", "PCV102.POS", "PIC103.PV", "M104.RUN"}) {
    all.push_back(generated);
  }
  const std::vector<std::string> berlin = {"TZ=Europe/Berlin"};
  const ExportCase kCases[] = {
      {"defaults", "", all},
      {"forward, all samples", "samplingMode=RawByTime\r\nDirection=Forward\r\n", all},
      {"the newest two of each day", "numberOfSamples=2\r\n", {"Flow", "FIC101.PV"}},
      {"the oldest two of each day",
       "numberOfSamples=2\r\nDirection=Forward\r\n",
       {"Flow", "FIC101.PV"}},
      {"tags in other cases, unknown, empty, not UTF-8",
       "",
       {"fLOW", "\xc3\xa4rger", "\xc3\x84RGER", "Pressure", "", "Fl\xe9w", "'Flow'",
        "Flow' OR '1'='1"}},
      {"a bias", "timezone=-60\r\n", {"Flow", "Changed"}},
      {"daylight saving, spring",
       "timezone=-60\r\ndaylightsavingtime=true\r\n",
       {"Flow"},
       "201803240000",
       "201803260000",
       berlin},
      {"daylight saving, autumn, limited",
       "timezone=-60\r\ndaylightsavingtime=true\r\n"
       "numberOfSamples=1\r\n",
       {"Flow"},
       "201810270000",
       "201810290000",
       berlin},
      {"daylight saving, autumn, forward",
       "timezone=-60\r\ndaylightsavingtime=true\r\nDirection=Forward\r\n",
       {"Flow"},
       "201810270000",
       "201810290000",
       berlin},
      {"libpq's environment and odd session defaults",
       "",
       {"Flow", "Level", "Status", "Changed"},
       "201802140000",
       "201802160000",
       {"PGTZ=Asia/Kolkata", "PGDATESTYLE=German", "PGCLIENTENCODING=LATIN1",
        "PGOPTIONS=-c extra_float_digits=-15 -c DateStyle=SQL,DMY -c search_path=public "
        "-c bytea_output=escape"}},
  };
  for (const ExportCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const RunOutput file = RunQuorvel(dir_.path(), "plant.qva", c);
    const RunOutput server = RunQuorvel(dir_.path(), database_.SocketUri(), c);
    EXPECT_EQ(file.exit_status, 0);
    EXPECT_EQ(server.exit_status, 0);
    EXPECT_EQ(server.log, file.log);
    EXPECT_EQ(server.files, file.files);
    EXPECT_EQ(server.files.size(), c.tags.size());
    EXPECT_EQ(server.server_line, "DEBUG | server     : " + database_.SocketUri());
  }
  // Hostile tag names changed nothing: the tags are those made above.
  EXPECT_EQ(database_.QueryValue("SELECT count(*) FROM quorvel.tag"),
            std::to_string(kTags.size() + 4));
}

TEST_F(ServerExportTest, ServiceFileEntryNamesTheServer) {
  const PostgresServer& server = database_.server();
  const std::string services = dir_.path() + "/pg_service.conf";
  WriteFile(services, "[plant]\nhost=" + server.host + "\nport=" + std::to_string(server.port) +
                          "\nuser=" + server.user + "\ndbname=" + database_.name() + "\n");
  const ExportCase c{"a service",       "",
                     {"Flow", "Level"}, "201802140000",
                     "201802160000",    {"PGSERVICEFILE=" + services}};
  const RunOutput file = RunQuorvel(dir_.path(), "plant.qva", c);
  const RunOutput service = RunQuorvel(dir_.path(), "postgresql:///?service=plant", c);
  EXPECT_EQ(service.exit_status, 0);
  EXPECT_EQ(service.log, file.log);
  EXPECT_EQ(service.files, file.files);
  EXPECT_EQ(service.server_line, "DEBUG | server     : postgresql:///?service=plant");
}

TEST_F(ServerExportTest, LoginsOverTcpAndPasswordsNeverShow) {
  const PostgresServer& server = database_.server();
  const std::string tcp =
      "postgresql://127.0.0.1:" + std::to_string(server.port) + "/" + database_.name();
  const std::string in_uri = "postgresql://" + server.user + ":" + server.password +
                             "@127.0.0.1:" + std::to_string(server.port) + "/" + database_.name();
  // A reader made by add-user, with its password from standard input.
  // Roles belong to the whole cluster: the name is the test's own.
  const std::string reader = "reader_" + database_.name();
  const ProgramResult added =
      Tool({"add-user", database_.SocketUri(), reader}, dir_.path(), "Read3r-pw\n");
  ASSERT_EQ(added.exit_status, 0) << added.standard_error;
  const struct {
    const char* name;
    std::string server;
    std::string login;
    std::string server_line;
  } kCases[] = {
      {"the settings' login", tcp, "userName=" + reader + "\r\npassWord=Read3r-pw\r\n", tcp},
      {"the URI's login", in_uri, "",
       "postgresql://" + server.user + ":****@127.0.0.1:" + std::to_string(server.port) + "/" +
           database_.name()},
  };
  const ExportCase wanted{"", "", {"Flow", "Status"}};
  const RunOutput file = RunQuorvel(dir_.path(), "plant.qva", wanted);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ExportCase with_login = wanted;
    with_login.historian = c.login;
    const RunOutput run = RunQuorvel(dir_.path(), c.server, with_login);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.server_line, "DEBUG | server     : " + c.server_line);
    EXPECT_EQ(run.files, file.files);
    const std::string log = ReadFile(dir_ / "quorvel.log");
    EXPECT_EQ(log.find(server.password), std::string::npos);
    EXPECT_EQ(log.find("Read3r-pw"), std::string::npos);
  }
  EXPECT_EQ(Tool({"remove-user", database_.SocketUri(), reader}, dir_.path()).exit_status, 0);
}

TEST_F(ServerExportTest, EveryRefusalIsOneClearErrorLine) {
  const PostgresServer& server = database_.server();
  const std::string tcp = "postgresql://127.0.0.1:" + std::to_string(server.port) + "/";
  const std::string at = "(PostgreSQL server 127.0.0.1 port " + std::to_string(server.port) + ")";
  const TestDatabase empty;
  const struct {
    const char* name;
    std::string server;
    std::string login;
    std::string last_line;
  } kCases[] = {
      {"a wrong password", tcp + database_.name(),
       "userName=" + server.user + "\r\npassWord=not-it\r\n",
       kUnhandled + std::string("login refused for user '") + server.user + "' " + at +
           ": password authentication failed for user \"" + server.user + "\""},
      {"an unknown role", tcp + database_.name(), "userName=nobody\r\npassWord=not-it\r\n",
       kUnhandled + std::string("login refused for user 'nobody' ") + at +
           ": password authentication failed for user \"nobody\""},
      {"an unknown database", tcp + "no_such_db",
       "userName=" + server.user + "\r\npassWord=" + server.password + "\r\n",
       kUnhandled + std::string("PostgreSQL server 127.0.0.1 port ") + std::to_string(server.port) +
           ": database \"no_such_db\" does not exist"},
      {"a database without an archive", empty.SocketUri(), "",
       kUnhandled + std::string("PostgreSQL server ") + server.host + " port " +
           std::to_string(server.port) + ": database '" + empty.name() +
           "' holds no Quorvel archive (quorvel-archive create makes one)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const RunOutput run = RunQuorvel(dir_.path(), c.server, ExportCase{"", c.login, {"Flow"}});
    EXPECT_EQ(run.exit_status, 1);
    ASSERT_FALSE(run.log.empty());
    EXPECT_EQ(run.log.back(), c.last_line);
    EXPECT_EQ(run.files.size(), 0u);
    const std::string log = ReadFile(dir_ / "quorvel.log");
    EXPECT_EQ(log.find("not-it"), std::string::npos);
  }
}

// A nightly job's login without a password: the log says which password
// file libpq looked at and why it gave none (libpq itself writes a warning
// to standard error at most, which such a job loses).
TEST_F(ServerExportTest, ALoginWithoutAPasswordSaysWhyThePasswordFileGaveNone) {
  const PostgresServer& server = database_.server();
  const std::string port = std::to_string(server.port);
  const std::string key = "127.0.0.1:" + port + ":" + database_.name() + ":" + server.user;
  const std::string file = dir_ / "pgpass";
  const struct {
    const char* name;
    std::string content;  // "": no file
    std::filesystem::perms mode;
    std::string reason;  // "": the run works
    std::string path;    // "": `file`
  } kCases[] = {
      {"no file", "", std::filesystem::perms::owner_read, "does not exist", ""},
      // Regression: libpq wrote its WARNING on standard error, and the
      // reason spoke of the device's mode 0666.
      {"a device", "", std::filesystem::perms::owner_read,
       "is ignored: it is not a plain file but a character device", "/dev/null"},
      {"world access", key + ":" + server.password + "\n",
       std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
           std::filesystem::perms::group_read | std::filesystem::perms::others_read,
       "is ignored: group or world access (mode 0644); chmod 600 it", ""},
      {"another database's line", "127.0.0.1:" + port + ":elsewhere:*:pw\n",
       std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
       "has no line for " + key, ""},
      {"the right line", "# the archive\n" + key + ":" + server.password + "\n",
       std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, "", ""},
  };
  const ExportCase wanted{"", "userName=" + server.user + "\r\n", {"Flow"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(file);
    if (!c.content.empty()) {
      WriteFile(file, c.content);
      std::filesystem::permissions(file, c.mode);
    }
    const std::string passfile = c.path.empty() ? file : c.path;
    ExportCase run_case = wanted;
    run_case.environment = {"PGPASSFILE=" + passfile};
    const RunOutput run = RunQuorvel(
        dir_.path(), "postgresql://127.0.0.1:" + port + "/" + database_.name(), run_case);
    if (!c.path.empty()) {
      EXPECT_EQ(run.standard_error, "");
    }
    if (c.reason.empty()) {
      EXPECT_EQ(run.exit_status, 0);
      EXPECT_EQ(run.files.size(), 1u);
      continue;
    }
    EXPECT_EQ(run.exit_status, 1);
    ASSERT_FALSE(run.log.empty());
    EXPECT_EQ(run.log.back(), kUnhandled + std::string("login refused for user '") + server.user +
                                  "' (PostgreSQL server 127.0.0.1 port " + port +
                                  "): no password supplied; password file '" + passfile + "' " +
                                  c.reason);
    EXPECT_EQ(run.files.size(), 0u);
  }
}

TEST_F(ServerExportTest, HotStandbyGivesThePrimarysExport) {
  PrivateCluster primary;
  const TestDatabase database(primary.server());
  Fill(database.SocketUri(), dir_.path());
  PrivateCluster standby(&primary);
  const ExportCase wanted{"", "", {"Flow", "Status", "FIC101.PV"}};
  const RunOutput file = RunQuorvel(dir_.path(), "plant.qva", wanted);
  const RunOutput run =
      RunQuorvel(dir_.path(), standby.server().SocketUri(database.name()), wanted);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.log, file.log);
  EXPECT_EQ(run.files, file.files);
}

// The regression this pins: a nightly run started while the server
// restarts must not fail.
// Regression: the archive's dialect read a tag name that starts with an
// apostrophe as a quoted name and trimmed the blanks at a name's ends, so
// the file of the tag 'FIC101.PV' (or " FIC101.PV") held the samples of
// FIC101.PV under its own name, and a name with one apostrophe ('unclosed)
// failed the run before the tags after it. Every name is looked up as
// written, on either archive.
TEST(TagNameExportTest, ATagNamedWithApostrophesOrBlanksExportsOnlyItsOwnSamples) {
  const TestDatabase database;
  TempDir dir;
  // Each stored tag has one sample whose value is its number here. The two
  // named with blanks at their ends are renamed in the archive, as
  // quorvel-archive makes no such names.
  const std::vector<std::string> stored = {
      "FIC101.PV",    "'FIC101.PV'", "'unclosed", "O'Brien", "''", "Unit 1 AND TagName = FIC101.PV",
      "blank-before", "blank-after"};
  std::string readings = "tag,time,value,quality\n";
  for (std::size_t i = 0; i < stored.size(); ++i) {
    readings += stored[i] + ",2018-02-14T12:00:00Z," + std::to_string(i + 1) + ",Good\n";
  }
  WriteFile(dir / "readings.csv", readings);
  const auto rename_in = [](const std::string& table) {
    return "UPDATE " + table + " SET name = ' FIC101.PV' WHERE name = 'blank-before'; UPDATE " +
           table + " SET name = 'FIC101.PV ' WHERE name = 'blank-after'";
  };
  for (const std::string& target : {std::string("plant.qva"), database.SocketUri()}) {
    ASSERT_EQ(Tool({"create", target}, dir.path()).exit_status, 0);
    for (const std::string& name : stored) {
      const ProgramResult added = Tool({"add-tag", target, name, "int32"}, dir.path());
      ASSERT_EQ(added.exit_status, 0) << added.standard_error;
    }
    const ProgramResult imported = Tool({"import", target, "readings.csv"}, dir.path());
    ASSERT_EQ(imported.exit_status, 0) << imported.standard_error;
  }
  ASSERT_EQ(
      RunProgram({"/usr/bin/sqlite3", dir / "plant.qva", rename_in("tag")}, dir.path()).exit_status,
      0);
  database.Execute(rename_in("quorvel.tag"));

  // The names come from a parameter file, which keeps the blanks at their
  // ends; "'Nope" and "FIC101.PV  " are no tags of the archive.
  const std::vector<std::pair<std::string, int>> wanted = {{"'FIC101.PV'", 2},
                                                           {"'unclosed", 3},
                                                           {" FIC101.PV", 7},
                                                           {"FIC101.PV ", 8},
                                                           {"O'Brien", 4},
                                                           {"''", 5},
                                                           {"Unit 1 AND TagName = FIC101.PV", 6},
                                                           {"'Nope", 0},
                                                           {"FIC101.PV  ", 0},
                                                           {"FIC101.PV", 1}};
  std::string parameters = "<group>";
  for (const auto& [name, value] : wanted) {
    parameters += "<parameter><stringValue>" + name + "</stringValue></parameter>";
  }
  WriteFile(dir / "tags.xml", parameters + "</group>");
  for (const std::string& server : {std::string("plant.qva"), database.SocketUri()}) {
    SCOPED_TRACE(server);
    WriteFile(dir / "run.ini",
              "[General]\r\noutputDir=out\r\ntagXmlFile=tags.xml\r\n"
              "[Historian]\r\nserver=" +
                  server + "\r\n");
    const ProgramResult result =
        RunProgram({QUORVEL_BINARY, "run.ini", "201802140000", "201802150000"}, dir.path());
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(StrippedLog(dir / "quorvel.log").back(), "DEBUG | Finished succesfully");
    std::map<std::string, std::string> files;
    for (const std::string& file : ListDirectory(dir / "out")) {
      files[file.substr(16)] = ReadFile(dir / "out/" + file);
    }
    std::map<std::string, std::string> expected;
    for (const auto& [name, value] : wanted) {
      std::string content = "tagName, TimeStamp, Value, Quality\r\n";
      if (value > 0) {
        content +=
            "\"" + name + "\",\"2018-02-14 12:00:00\"," + std::to_string(value) + ",\"Good\"\r\n";
      }
      expected[name + ".csv"] = content;
    }
    EXPECT_EQ(files, expected);
    std::filesystem::remove_all(dir / "out");
  }
}

TEST(ServerExportFaultTest, ServerThatIsStartingIsWaitedFor) {
  TempDir dir;
  PrivateCluster cluster;
  const TestDatabase database(cluster.server());
  Fill(database.SocketUri(), dir.path());
  cluster.Stop();
  std::thread starter([&cluster] {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    cluster.Start();
  });
  const RunOutput run = RunQuorvel(dir.path(), database.SocketUri(), ExportCase{"", "", {"Flow"}});
  starter.join();
  EXPECT_EQ(run.exit_status, 0);
  const std::string server =
      cluster.server().host + " port " + std::to_string(cluster.server().port);
  int warnings = 0;
  for (const std::string& line : run.log) {
    if (!line.starts_with("WARN | PostgreSQL")) continue;
    ++warnings;
    EXPECT_EQ(line, "WARN | PostgreSQL server " + server +
                        " is not accepting connections (No such file or directory. Is the "
                        "server running locally and accepting connections on that socket?); "
                        "waiting up to 120 seconds for it");
  }
  EXPECT_EQ(warnings, 1);
  EXPECT_EQ(run.log.back(), "DEBUG | Finished succesfully");
}

TEST(ServerExportFaultTest, ServerStoppedInTheMiddleOfATagFailsTheRunAtOnce) {
  TempDir dir;
  PrivateCluster cluster;
  const TestDatabase database(cluster.server());
  ASSERT_EQ(Tool({"create", database.SocketUri()}, dir.path()).exit_status, 0);
  ASSERT_EQ(Tool({"add-tag", database.SocketUri(), "Small", "double"}, dir.path()).exit_status, 0);
  ASSERT_EQ(Tool({"add-tag", database.SocketUri(), "Big", "double"}, dir.path()).exit_status, 0);
  // Big: a sample every 50 ms over the day, so that its export takes a while.
  WriteFile(dir / "small.csv", "tag,time,value\nSmall,2018-02-14T12:00:00Z,1\n");
  ASSERT_EQ(Tool({"import", database.SocketUri(), "small.csv"}, dir.path()).exit_status, 0);
  ASSERT_EQ(Tool({"generate", database.SocketUri(), "--tags", "1", "--from", "2018-02-14T00:00:00Z",
                  "--to", "2018-02-15T00:00:00Z", "--interval", "0.05"},
                 dir.path())
                .exit_status,
            0);
  // Once Big's rows reach its file, the server goes down hard.
  ServerStopperAtPartFile stopper(cluster, dir / "out", 1'000'000);
  const RunOutput run =
      RunQuorvel(dir.path(), database.SocketUri(),
                 ExportCase{"", "samplingMode=RawByTime\r\n", {"Small", "FIC101.PV"}});
  stopper.Finish();
  EXPECT_EQ(run.exit_status, 1);
  ASSERT_FALSE(run.log.empty());
  const std::string prefix = kUnhandled + std::string("PostgreSQL server ") +
                             cluster.server().host + " port " +
                             std::to_string(cluster.server().port) + ": ";
  // The reason is the server's or libpq's, and which one arrives depends on
  // where the run was when the server went (a backend told to quit, a socket
  // closed under a read): any reason, as long as the whole error is the
  // last line of the log. A reason spread over lines would leave its tail
  // as the last line.
  EXPECT_TRUE(run.log.back().starts_with(prefix) && run.log.back().size() > prefix.size())
      << run.log.back();
  // Small is complete; Big keeps the rows it got in its .part file.
  ASSERT_EQ(run.files.size(), 2u);
  EXPECT_EQ(run.files.begin()->first, "FIC101.PV.csv.part");
  EXPECT_GT(run.files.begin()->second.size(), 1'000'000u);
  EXPECT_EQ(std::next(run.files.begin())->first, "Small.csv");
}

// Without the line `slot_warning`, and that line's place: the index of the
// line it stands in front of ("connected succesfully"), or -1 without it.
struct LogWithoutWarning {
  std::vector<std::string> log;
  long warning_before = -1;
};

LogWithoutWarning WithoutLine(const std::vector<std::string>& log, const std::string& line) {
  LogWithoutWarning result;
  for (const std::string& kept : log) {
    if (kept == line) {
      result.warning_before = static_cast<long>(result.log.size());
      continue;
    }
    result.log.push_back(kept);
  }
  return result;
}

// Waits until the server has only `count` client sessions: those of a
// run that ended may take a moment to go, and hold their slots until then.
void WaitForSessions(const test_support::HeldSession& session, int count) {
  for (int i = 0; i < 1000; ++i) {
    if (session.QueryValue("SELECT count(*) FROM pg_stat_activity WHERE backend_type = 'client "
                           "backend'") == std::to_string(count)) {
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  FAIL() << "the server still has sessions other than the test's own";
}

// The regression this pins: a run with more connections than the server
// had free slots held those it got while it retried the others for two
// minutes, exported nothing meanwhile and kept other clients out.
TEST(ServerExportFaultTest, TooFewFreeSlotsRunOnTheConnectionsThereAreInsteadOfHoldingThem) {
  TempDir dir;
  PrivateCluster cluster;
  const TestDatabase database(cluster.server());
  Fill(database.SocketUri(), dir.path());
  // Three slots, none kept for superusers: exactly as many sessions as
  // there are free slots get in.
  cluster.Stop();
  cluster.Start({"max_connections=3", "superuser_reserved_connections=0"});
  const std::string server = "PostgreSQL server " + cluster.server().host + " port " +
                             std::to_string(cluster.server().port);
  const std::vector<std::string> tags = {"Flow", "Level", "Status", "Count", "FIC101.PV"};
  const struct {
    const char* name;
    int held;             // sessions of others
    std::string warning;  // the run's with four connections; "" for none
    std::string last_line;
  } kCases[] = {
      {"two free slots", 1,
       "WARN | " + server +
           " has no free connection slot for connection 3 of 4: the run uses 2 "
           "connections",
       "DEBUG | Finished succesfully"},
      {"one free slot", 2,
       "WARN | " + server +
           " has no free connection slot for connection 2 of 4: the run uses 1 "
           "connections",
       "DEBUG | Finished succesfully"},
      {"none: waited for as with one connection", 3, "",
       kUnhandled + server + ": sorry, too many clients already (gave up after 1 seconds)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<test_support::HeldSession>> held;
    for (int i = 0; i < c.held; ++i) {
      held.push_back(std::make_unique<test_support::HeldSession>(cluster.server()));
    }
    const ExportCase one{"", "connectWait=1\r\n", tags};
    const ExportCase four{"", "connectWait=1\r\nconnections=4\r\n", tags};
    WaitForSessions(*held.front(), c.held);
    const RunOutput by_one = RunQuorvel(dir.path(), database.SocketUri(), one);
    WaitForSessions(*held.front(), c.held);
    const RunOutput by_four = RunQuorvel(dir.path(), database.SocketUri(), four);
    ASSERT_FALSE(by_one.log.empty());
    EXPECT_EQ(by_one.log.back(), c.last_line);
    EXPECT_EQ(by_four.exit_status, by_one.exit_status);
    EXPECT_EQ(by_four.files, by_one.files);
    if (c.warning.empty()) {
      EXPECT_EQ(by_four.log, by_one.log);
      EXPECT_EQ(by_one.log[by_one.log.size() - 2],
                "WARN | " + server +
                    " is not accepting connections (sorry, too many clients already); waiting "
                    "up to 1 seconds for it");
      continue;
    }
    EXPECT_EQ(by_one.files.size(), tags.size());
    LogWithoutWarning rest = WithoutLine(by_four.log, c.warning);
    // The summary counts the connections the run got: one free slot less
    // than the sessions held leave.
    const std::string got = "; connections: " + std::to_string(3 - c.held);
    ASSERT_GE(rest.log.size(), 2u);
    std::string& summary = rest.log[rest.log.size() - 2];
    ASSERT_TRUE(summary.ends_with(got)) << summary;
    summary.replace(summary.size() - got.size(), got.size(), "; connections: 1");
    EXPECT_EQ(rest.log, by_one.log);
    ASSERT_GE(rest.warning_before, 0) << "no warning";
    EXPECT_EQ(rest.log[rest.warning_before], "DEBUG | connected succesfully");
  }
}

// The regression this pins: SSL the server cannot give and a host name
// that does not exist were waited for two minutes as a server that is
// down, and only then reported.
TEST(ServerExportFaultTest, FailuresThatWaitingCannotMendFailTheRunAtOnce) {
  TempDir dir;
  PrivateCluster cluster(nullptr, test_support::ClusterTls::kOn);
  const TestDatabase database(cluster.server());
  Fill(database.SocketUri(), dir.path());
  const PostgresServer& tls = cluster.server();
  const PostgresServer plain = SharedPostgresServer();
  const std::string login = "userName=" + tls.user + "\r\npassWord=" + tls.password + "\r\n";
  const auto uri = [&](const std::string& host, const std::string& parameters) {
    return "postgresql://" + host + ":" + std::to_string(tls.port) + "/" + database.name() + "?" +
           parameters;
  };
  const std::string at_tls = "PostgreSQL server 127.0.0.1 port " + std::to_string(tls.port) + ": ";
  const struct {
    const char* name;
    std::string server;
    std::string last_line;  // "" for a run that succeeds
  } kCases[] = {
      {"SSL verified, the certificate's host",
       uri("localhost", "sslmode=verify-full&sslrootcert=" + tls.tls_root), ""},
      {"SSL that the server does not have",
       "postgresql://127.0.0.1:" + std::to_string(plain.port) + "/postgres?sslmode=require",
       kUnhandled + std::string("PostgreSQL server 127.0.0.1 port ") + std::to_string(plain.port) +
           ": server does not support SSL, but SSL was required"},
      {"another root", uri("127.0.0.1", "sslmode=verify-ca&sslrootcert=" + tls.tls_other_root),
       kUnhandled + at_tls + "SSL error: certificate verify failed"},
      {"a root certificate file that is not there",
       uri("127.0.0.1", "sslmode=verify-ca&sslrootcert=" + dir.path() + "/none.crt"),
       kUnhandled + at_tls + "root certificate file \"" + dir.path() +
           "/none.crt\" does not exist. Either provide the file or change sslmode to disable "
           "server certificate verification."},
      {"a certificate for another host",
       uri("127.0.0.1", "sslmode=verify-full&sslrootcert=" + tls.tls_root),
       kUnhandled + at_tls +
           "server certificate for \"localhost\" (and 1 other name) does not match host name "
           "\"127.0.0.1\""},
      {"a host name that does not exist", uri("plant..example", "sslmode=disable"),
       kUnhandled + std::string("PostgreSQL server plant..example port ") +
           std::to_string(tls.port) +
           ": could not translate host name \"plant..example\" to address: Name or service not "
           "known"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const RunOutput run = RunQuorvel(dir.path(), c.server, ExportCase{"", login, {"Flow"}});
    for (const std::string& line : run.log) {
      EXPECT_EQ(line.find("not accepting connections"), std::string::npos) << line;
    }
    ASSERT_FALSE(run.log.empty());
    if (c.last_line.empty()) {
      EXPECT_EQ(run.exit_status, 0);
      EXPECT_EQ(run.log.back(), "DEBUG | Finished succesfully");
      continue;
    }
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.log.back(), c.last_line);
    EXPECT_EQ(run.files.size(), 0u);
  }
}

}  // namespace
}  // namespace quorvel::e2e
