// End-to-end tests of quorvel-archive on a server archive: what only a
// server has (its database, roles, partitions) and what it must store
// exactly as a file does. The commands both kinds share are tested on both
// in quorvel_archive_e2e_test.cpp.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "src/historian/libpq/testing/postgres_test_server.h"
#include "tests/quorvel_archive_fixture.h"

namespace quorvel {
namespace {

struct ConnectionCloser {
  void operator()(PGconn* connection) const { PQfinish(connection); }
};
using Connection = std::unique_ptr<PGconn, ConnectionCloser>;

// A login over TCP, where the test cluster checks passwords.
Connection TcpLogin(const test_support::TestDatabase& database, const std::string& user,
                    const std::string& password) {
  const std::string port = std::to_string(database.server().port);
  const char* keywords[] = {"host", "port", "user", "password", "dbname", nullptr};
  const char* values[] = {
      "127.0.0.1", port.c_str(), user.c_str(), password.c_str(), database.name().c_str(), nullptr};
  return Connection(PQconnectdbParams(keywords, values, 0));
}

// The server's reason for refusing a statement, "" when it ran.
std::string Refusal(PGconn* connection, const std::string& sql) {
  PGresult* result = PQexec(connection, sql.c_str());
  const ExecStatusType status = PQresultStatus(result);
  std::string reason;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
    reason = primary != nullptr ? primary : "?";
  }
  PQclear(result);
  return reason;
}

std::string Hex(std::string_view bytes) {
  std::string hex;
  char pair[3];
  for (const char c : bytes) {
    std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(c));
    hex += pair;
  }
  return hex;
}

class ServerArchiveTest : public QuorvelArchiveTest {
 protected:
  std::string Uri() const { return database_.SocketUri(); }
  std::string Value(const std::string& sql) const { return database_.QueryValue(sql); }

  // Every sample of an archive file, a line each: the tag, the time, the
  // kind of value and its exact bits, and the quality.
  std::string FileSamples(const std::string& name) {
    auto archive = ArchiveFile::Open(*env_, dir_ / name, ArchiveAccess::kRead);
    Statement rows = archive->database().Prepare(
        "SELECT tag.name, time_us, value, quality FROM sample JOIN tag ON tag.id = tag_id ORDER "
        "BY tag.name, time_us");
    auto field = [&](int column) -> std::string {
      if (rows.IsNull(column)) return "n";
      if (rows.IsInteger(column)) return "i:" + std::to_string(rows.ColumnInt64(column));
      if (rows.IsReal(column)) {
        char bits[17];
        std::snprintf(bits, sizeof bits, "%016llx",
                      static_cast<unsigned long long>(
                          std::bit_cast<std::uint64_t>(rows.ColumnDouble(column))));
        return std::string("r:") + bits;
      }
      return "t:" + Hex(rows.ColumnText(column));
    };
    std::string samples;
    while (rows.Step()) {
      samples += std::string(rows.ColumnText(0)) + " " + std::to_string(rows.ColumnInt64(1)) + " " +
                 field(2) + " " + field(3) + "\n";
    }
    return samples;
  }
  // The same of the server archive.
  std::string ServerSamples() const {
    return Value(
        "SELECT string_agg(tag.name || ' ' || time_us || ' ' || CASE WHEN value_integer IS NOT "
        "NULL THEN 'i:' || value_integer WHEN value_real IS NOT NULL THEN 'r:' || "
        "encode(float8send(value_real), 'hex') WHEN value_text IS NOT NULL THEN 't:' || "
        "encode(value_text, 'hex') ELSE 'n' END || ' ' || CASE WHEN quality_code IS NOT NULL "
        "THEN 'i:' || quality_code ELSE 't:' || encode(quality_text, 'hex') END || E'\\n', '' "
        "ORDER BY tag.name COLLATE \"C\", time_us) FROM quorvel.sample JOIN quorvel.tag ON tag.id "
        "= tag_id");
  }

  test_support::TestDatabase database_;
};

TEST_F(ServerArchiveTest, CreateChecksTheDatabaseAndNeverOverwritesAnArchive) {
  Ok({"create", Uri()});
  EXPECT_EQ(Value("SELECT format_version FROM quorvel.archive"), "1");
  const Outcome again = Run({"create", Uri()});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "quorvel-archive: archive '" + Uri() + "': the database '" +
                           database_.name() +
                           "' has a schema 'quorvel' already; create never overwrites an "
                           "archive: choose another database, or drop the schema first if it is "
                           "no longer needed\n");

  const std::string latin = database_.name() + "_latin1";
  ExecuteSql(database_.server(), "postgres",
             "CREATE DATABASE " + latin +
                 " ENCODING 'LATIN1' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0");
  const std::string latin_uri = database_.server().SocketUri(latin);
  const Outcome encoding = Run({"create", latin_uri});
  ExecuteSql(database_.server(), "postgres", "DROP DATABASE " + latin);
  EXPECT_EQ(encoding.status, 1);
  EXPECT_EQ(encoding.err, "quorvel-archive: archive '" + latin_uri + "': the database '" + latin +
                              "' has the encoding LATIN1; an archive needs UTF8: make the "
                              "database with ENCODING 'UTF8' TEMPLATE template0\n");
}

TEST_F(ServerArchiveTest, APasswordOnTheCommandLineIsRefusedAndNeverRepeated) {
  const std::string port = std::to_string(database_.server().port);
  for (const std::string& uri :
       {"postgresql://admin:s3cr%65t@127.0.0.1:" + port + "/" + database_.name(),
        "postgres://127.0.0.1:" + port + "/" + database_.name() + "?password=s3cret"}) {
    const Outcome outcome = Run({"create", uri});
    EXPECT_EQ(outcome.status, 1) << uri;
    EXPECT_EQ(outcome.err.find("s3cr"), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find("a password is never given on the command line"), std::string::npos)
        << outcome.err;
  }
  EXPECT_EQ(Value("SELECT to_regclass('quorvel.archive') IS NULL"), "t");
}

// Regression: a scheme in other than lower case ("PostgreSQL://") was taken
// for the path of a file, though the exporter opens it as the server
// archive.
TEST_F(ServerArchiveTest, ASchemeInAnyCaseNamesTheServerArchive) {
  Ok({"create", Uri()});
  const std::string rest = Uri().substr(std::string_view("postgresql").size());
  for (const std::string scheme : {"PostgreSQL", "POSTGRES"}) {
    const std::string uri = scheme + rest;
    SCOPED_TRACE(uri);
    Ok({"add-tag", uri, "T_" + scheme, "float"});
    const Outcome info = Run({"info", uri});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("format version: 1"), std::string::npos) << info.out;
  }
  EXPECT_EQ(Value("SELECT count(*) FROM quorvel.tag"), "2");
}

TEST_F(ServerArchiveTest, OpeningRefusesADatabaseWithoutTheArchiveOrOfANewerFormat) {
  const Outcome none = Run({"info", Uri()});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "quorvel-archive: archive '" + Uri() + "': the database '" +
                          database_.name() +
                          "' holds no Quorvel archive; make one with: quorvel-archive create '" +
                          Uri() + "'\n");
  Ok({"create", Uri()});
  database_.Execute("UPDATE quorvel.archive SET format_version = 2");
  const Outcome newer = Run({"add-tag", Uri(), "T1", "float"});
  EXPECT_EQ(newer.status, 1);
  EXPECT_EQ(newer.err, "quorvel-archive: archive '" + Uri() +
                           "' has format version 2; this quorvel-archive handles version 1 only: "
                           "use the program that made the archive\n");
  const std::string missing = database_.name() + "_none";
  const Outcome gone = Run({"info", database_.server().SocketUri(missing)});
  EXPECT_EQ(gone.status, 1);
  EXPECT_EQ(gone.err, "quorvel-archive: PostgreSQL server " + database_.server().host + " port " +
                          std::to_string(database_.server().port) + ": database \"" + missing +
                          "\" does not exist\n");

  // A refused login names the user and gives the server's reason. The
  // password comes from a password file, which libpq reads only when no
  // one else can.
  const std::string port = std::to_string(database_.server().port);
  WriteFile(dir_ / "pgpass", "127.0.0.1:" + port + ":*:nobody:wrong\n");
  ASSERT_EQ(::chmod((dir_ / "pgpass").c_str(), 0600), 0);
  const Outcome refused = Run({"info", "postgresql://nobody@127.0.0.1:" + port + "/" +
                                           database_.name() + "?passfile=" + dir_ / "pgpass"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "quorvel-archive: PostgreSQL server 127.0.0.1 port " + port +
                             ": login refused for user 'nobody': password authentication failed "
                             "for user \"nobody\". password retrieved from file \"" +
                             dir_ / "pgpass" + "\"\n");
}

// The reader role's refusals, one row each: writing the archive, writing
// large objects, taking the writers' lock, temporary tables in the
// archive's database, more sessions than its connection limit.
TEST_F(ServerArchiveTest, AUserCanReadTheArchiveAndNothingElse) {
  Ok({"create", Uri()});
  Ok({"add-tag", Uri(), "FIC101.PV", "float"});
  WriteFile(dir_ / "one.csv", "tag,time,value\nFIC101.PV,2018-02-14T00:00:20Z,13\n");
  Ok({"import", Uri(), "one.csv"});
  const Outcome added =
      Run({"add-user", Uri(), "reader", "--connection-limit", "2"}, "Tr0ub4dor&3\n");
  EXPECT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(added.out.substr(0, added.out.find('\n')),
            "reader role 'reader': can read the archive and nothing else, with at most 2 "
            "sessions at once");
  EXPECT_EQ(Value("SELECT rolpassword LIKE 'SCRAM-SHA-256$%' FROM pg_authid WHERE rolname = "
                  "'reader'"),
            "t");

  Connection reader = TcpLogin(database_, "reader", "Tr0ub4dor&3");
  ASSERT_EQ(PQstatus(reader.get()), CONNECTION_OK) << PQerrorMessage(reader.get());
  EXPECT_EQ(Refusal(reader.get(),
                    "SELECT count(*) FROM quorvel.sample JOIN quorvel.tag ON "
                    "tag.id = sample.tag_id"),
            "");
  const std::string large(10 << 20, 'x');
  struct Case {
    std::string what;
    std::function<std::string()> attempt;
    std::string refusal;
  };
  auto sql = [&](const std::string& text) {
    return [&, text] { return Refusal(reader.get(), text); };
  };
  const Case kCases[] = {
      {"insert a sample",
       sql("INSERT INTO quorvel.sample (tag_id, time_us, quality_code) VALUES (1, 1, 0)"),
       "permission denied for table sample"},
      {"delete tags", sql("DELETE FROM quorvel.tag"), "permission denied for table tag"},
      {"change the format", sql("UPDATE quorvel.archive SET format_version = 1"),
       "permission denied for table archive"},
      {"make a table in the archive's schema", sql("CREATE TABLE quorvel.t (x int)"),
       "permission denied for schema quorvel"},
      {"make a table in public", sql("CREATE TABLE public.t (x int)"),
       "permission denied for schema public"},
      {"make a temporary table", sql("CREATE TEMPORARY TABLE t (x int)"),
       "permission denied to create temporary tables in database \"" + database_.name() + "\""},
      {"store 10 MB as a large object",
       sql("SELECT lo_from_bytea(0, decode(repeat('78', 10485760), 'hex'))"),
       "permission denied for function lo_from_bytea"},
      {"make a large object", sql("SELECT lo_create(0)"),
       "permission denied for function lo_create"},
      {"make a large object the old way", sql("SELECT lo_creat(-1)"),
       "permission denied for function lo_creat"},
      {"take the writers' lock", sql("BEGIN; SELECT * FROM quorvel.writer_lock FOR UPDATE"),
       "permission denied for table writer_lock"},
      {"open a session beyond the connection limit",
       [&] {
         Refusal(reader.get(), "ROLLBACK");
         Connection second = TcpLogin(database_, "reader", "Tr0ub4dor&3");
         Connection third = TcpLogin(database_, "reader", "Tr0ub4dor&3");
         const std::string error = PQerrorMessage(third.get());
         if (PQstatus(second.get()) != CONNECTION_OK) return "second: " + error;
         if (PQstatus(third.get()) == CONNECTION_OK) return std::string();
         const std::size_t fatal = error.find("FATAL:  ");
         return fatal == std::string::npos
                    ? error
                    : error.substr(fatal + 8, error.find('\n', fatal) - fatal - 8);
       },
       "too many connections for role \"reader\""},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.attempt(), c.refusal) << c.what;
  }
  EXPECT_EQ(Value("SELECT count(*) FROM quorvel.sample"), "1");
  EXPECT_EQ(Value("SELECT count(*) FROM pg_largeobject_metadata"), "0");

  // Other login roles lost CONNECT on the archive's database.
  database_.Execute("CREATE ROLE stranger LOGIN PASSWORD 'pw'");
  Connection stranger = TcpLogin(database_, "stranger", "pw");
  EXPECT_NE(PQstatus(stranger.get()), CONNECTION_OK);
  EXPECT_NE(std::string(PQerrorMessage(stranger.get())).find("permission denied for database"),
            std::string::npos)
      << PQerrorMessage(stranger.get());
  stranger.reset();
  database_.Execute("DROP ROLE stranger");

  reader.reset();
  Ok({"remove-user", Uri(), "READER"});
  EXPECT_EQ(Value("SELECT count(*) FROM pg_roles WHERE rolname = 'reader'"), "0");
}

// Before, writers serialised on an advisory lock, which a reader role can
// take and hold: an import that needed a partition then waited without end
// and without a word. (The URI bounds every lock wait, so that the old
// behaviour fails the test instead of hanging it.)
TEST_F(ServerArchiveTest, AReaderHoldingTheAdvisoryLockNoLongerBlocksTheWriters) {
  Ok({"create", Uri()});
  Ok({"add-tag", Uri(), "FIC101.PV", "float"});
  Ok({"add-user", Uri(), "holder"}, "pw\n");
  Connection reader = TcpLogin(database_, "holder", "pw");
  ASSERT_EQ(Refusal(reader.get(), "BEGIN; SELECT pg_advisory_xact_lock(" +
                                      std::to_string(0x71756f7276656c01) + ")"),
            "");
  WriteFile(dir_ / "march.csv", "tag,time,value\nFIC101.PV,2024-03-14T00:00:00Z,1\n");
  const Outcome imported = Run({"import", Uri() + "&options=-c%20lock_timeout%3D5s", "march.csv"});
  EXPECT_EQ(imported.status, 0) << imported.err;
  EXPECT_EQ(Value("SELECT count(*) FROM quorvel.sample"), "1");
  reader.reset();
  Ok({"remove-user", Uri(), "holder"});
}

// An archive of an earlier version (no writers' lock table, large objects
// PUBLIC's, reader roles without a limit) moved on by upgrade; an
// administrator who is no superuser is told what only a superuser can do.
TEST_F(ServerArchiveTest, UpgradeMovesAnArchiveOfAnEarlierVersionOn) {
  Ok({"create", Uri()});
  Ok({"add-user", Uri(), "old_reader"}, "pw\n");
  const std::string functions = "lo_creat(integer), lo_create(oid), lo_from_bytea(oid, bytea)";
  database_.Execute("DROP TABLE quorvel.writer_lock; GRANT EXECUTE ON FUNCTION " + functions +
                    " TO PUBLIC; ALTER ROLE old_reader CONNECTION LIMIT -1");
  const Outcome upgraded = Run({"upgrade", Uri()});
  EXPECT_EQ(upgraded.status, 0);
  EXPECT_EQ(upgraded.err, "");
  EXPECT_EQ(upgraded.out,
            "writers' lock: now the row of quorvel.writer_lock, which reader roles cannot take "
            "(quorvel-archive of earlier versions must no longer write to this archive)\n"
            "large objects: creation taken from PUBLIC in this database\n"
            "reader roles given a connection limit of 128 sessions (add-user --replace changes "
            "it): old_reader\n");
  EXPECT_EQ(Value("SELECT count(*) FROM quorvel.writer_lock"), "1");
  EXPECT_EQ(Value("SELECT rolconnlimit FROM pg_roles WHERE rolname = 'old_reader'"), "128");
  EXPECT_EQ(Value("SELECT has_function_privilege('public', 'lo_create(oid)', 'EXECUTE')"), "f");
  EXPECT_EQ(Run({"upgrade", Uri()}).out,
            "writers' lock: the row of quorvel.writer_lock already\n"
            "large objects: PUBLIC cannot create them already\n"
            "reader roles: each has a connection limit already\n");
  Ok({"remove-user", Uri(), "old_reader"});

  // The database's owner, with CREATEROLE but no superuser.
  const std::string owner = "owner_" + database_.name();
  database_.Execute("CREATE ROLE " + owner + " LOGIN CREATEROLE; ALTER DATABASE " +
                    database_.name() + " OWNER TO " + owner +
                    "; DROP SCHEMA quorvel CASCADE; GRANT EXECUTE ON FUNCTION " + functions +
                    " TO PUBLIC");
  const std::string as_owner = "postgresql://" + owner + "@/" + database_.name() +
                               "?host=" + database_.server().host +
                               "&port=" + std::to_string(database_.server().port);
  const std::string note =
      "quorvel-archive: note: the administrator '" + owner +
      "' is not a superuser, so every role that can connect to database '" + database_.name() +
      "', the archive's reader roles too, can still create large objects (write data) there; a "
      "superuser stops that by running in that database: REVOKE EXECUTE ON FUNCTION "
      "pg_catalog.lo_creat(integer), pg_catalog.lo_create(oid), pg_catalog.lo_from_bytea(oid, "
      "bytea), pg_catalog.lo_import(text), pg_catalog.lo_import(text, oid) FROM PUBLIC;\n";
  const Outcome created = Run({"create", as_owner});
  EXPECT_EQ(created.status, 0);
  EXPECT_EQ(created.err, note);
  const Outcome again = Run({"upgrade", as_owner});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.err, note);
  EXPECT_NE(again.out.find("large objects: left to a superuser (see the note)\n"),
            std::string::npos);
  database_.Execute("DROP SCHEMA quorvel CASCADE; ALTER DATABASE " + database_.name() +
                    " OWNER TO " + database_.server().user + "; DROP ROLE " + owner);
}

// A login without a password where a password file is in play says which
// file was looked at and why it gave none, as the exporter does.
TEST_F(ServerArchiveTest, ALoginWithoutAPasswordSaysWhyThePasswordFileGaveNone) {
  Ok({"create", Uri()});
  const std::string port = std::to_string(database_.server().port);
  const std::string user = database_.server().user;
  const std::string key = "127.0.0.1:" + port + ":" + database_.name() + ":" + user;
  const std::string file = dir_ / "pgpass";
  const struct {
    const char* name;
    std::string content;  // "": no file
    mode_t mode;
    std::string reason;  // "": the login works
  } kCases[] = {
      {"no file", "", 0600, "does not exist"},
      {"group access", key + ":" + database_.server().password + "\n", 0640,
       "is ignored: group or world access (mode 0640); chmod 600 it"},
      {"world access", key + ":" + database_.server().password + "\n", 0644,
       "is ignored: group or world access (mode 0644); chmod 600 it"},
      {"another user's line", "127.0.0.1:" + port + ":*:someone:pw\n", 0600,
       "has no line for " + key},
      {"the right line", key + ":" + database_.server().password + "\n", 0600, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(file);
    if (!c.content.empty()) {
      WriteFile(file, c.content);
      ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    }
    const Outcome outcome = Run({"info", "postgresql://" + user + "@127.0.0.1:" + port + "/" +
                                             database_.name() + "?passfile=" + file});
    if (c.reason.empty()) {
      EXPECT_EQ(outcome.status, 0) << outcome.err;
      continue;
    }
    EXPECT_EQ(outcome.status, 1);
    // libpq's own warning, where it gives one, comes first.
    const std::string last = outcome.err.substr(outcome.err.rfind("quorvel-archive: "));
    EXPECT_EQ(last, "quorvel-archive: login refused for user '" + user +
                        "' (PostgreSQL server 127.0.0.1 port " + port +
                        "): no password supplied; password file '" + file + "' " + c.reason + "\n");
  }
  // Regression: libpq wrote its WARNING about a device on standard error,
  // and the reason spoke of its mode 0666.
  const Outcome device = Run({"info", "postgresql://" + user + "@127.0.0.1:" + port + "/" +
                                          database_.name() + "?passfile=/dev/null"});
  EXPECT_EQ(device.status, 1);
  EXPECT_EQ(device.err, "quorvel-archive: login refused for user '" + user +
                            "' (PostgreSQL server 127.0.0.1 port " + port +
                            "): no password supplied; password file '/dev/null' is ignored: it is "
                            "not a plain file but a character device\n");
  // A directory in its place cannot be read.
  std::filesystem::remove(file);
  std::filesystem::create_directory(file);
  const Outcome directory = Run({"info", "postgresql://" + user + "@127.0.0.1:" + port + "/" +
                                             database_.name() + "?passfile=" + file});
  EXPECT_NE(directory.err.find("password file '" + file + "' cannot be read: Is a directory\n"),
            std::string::npos)
      << directory.err;
}

TEST_F(ServerArchiveTest, HostileNamesAreStoredAsTheyAreAndChangeNothingElse) {
  Ok({"create", Uri()});
  const std::vector<std::string> names = {"Robert'); DROP TABLE quorvel.sample; --",
                                          "a\"b\"; DROP SCHEMA quorvel CASCADE; --",
                                          "back\\slash\\'", "Grüße.PV", "$$ $tag$ ; --"};
  std::string csv = "tag,time,value\n";
  int second = 0;
  for (const std::string& name : names) {
    Ok({"add-tag", Uri(), name, "float", "--description", name});
    std::string quoted = "\"";
    for (const char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    csv += quoted + "\",2018-02-14T00:00:" + std::to_string(10 + second++) + "Z,1\n";
  }
  WriteFile(dir_ / "hostile.csv", csv);
  Ok({"import", Uri(), "hostile.csv"});
  for (const std::string& name : names) {
    Ok({"add-user", Uri(), name}, "pw\n");
  }
  EXPECT_EQ(Value("SELECT count(*) FROM quorvel.sample"), std::to_string(names.size()));
  EXPECT_EQ(Value("SELECT count(*) FROM quorvel.tag WHERE name = description"),
            std::to_string(names.size()));
  const std::string info = Run({"info", Uri(), "--tags"}).out;
  for (const std::string& name : names) {
    EXPECT_NE(info.find(name), std::string::npos) << name;
    EXPECT_EQ(Value("SELECT count(*) FROM pg_roles WHERE rolname = '" +
                    [&] {
                      std::string literal;
                      for (const char c : name)
                        literal += c == '\'' ? std::string("''") : std::string(1, c);
                      return literal;
                    }() +
                    "'"),
              "1")
        << name;
    Ok({"remove-user", Uri(), name});
  }

  // A name the server cannot hold is no tag of the archive.
  const Outcome invalid = Run({"add-tag", Uri(), "T\xff", "float"});
  EXPECT_EQ(invalid.status, 1);
  EXPECT_EQ(invalid.err,
            "quorvel-archive: cannot add tag 'T\xff': the name is not UTF-8 text, which a server "
            "archive needs\n");
  WriteFile(dir_ / "invalid.csv", "tag,time,value\nT\xff,2018-02-14T00:00:20Z,1\n");
  const Outcome import = Run({"import", Uri(), "invalid.csv"});
  EXPECT_EQ(import.status, 1);
  EXPECT_EQ(import.err, "quorvel-archive: invalid.csv:2: archive '" + Uri() +
                            "' has no tag 'T\xff'; add it first with: quorvel-archive add-tag '" +
                            Uri() +
                            "' 'T\xff' TYPE; nothing of invalid.csv was imported\n"
                            "quorvel-archive: 1 of 1 files refused\n");
  EXPECT_EQ(Value("SELECT count(*) FROM quorvel.sample"), std::to_string(names.size()));
}

// What a file stores and what a server stores for the same lines, sample
// by sample: the kind of value and its exact bits, and the quality.
TEST_F(ServerArchiveTest, ValuesAreStoredWithTheBitsAFileStores) {
  const std::vector<std::pair<std::string, std::string>> tags = {
      {"F", "float"},   {"D", "double"}, {"I16", "int16"}, {"I32", "int32"},
      {"I64", "int64"}, {"B", "bool"},   {"T", "text"},    {"DT", "datetime"}};
  Ok({"create", "a.qva"});
  Ok({"create", Uri()});
  for (const auto& [name, type] : tags) {
    Ok({"add-tag", "a.qva", name, type});
    Ok({"add-tag", Uri(), name, type});
  }
  WriteFile(dir_ / "values.csv",
            "tag,time,value,quality\n"
            "F,2024-03-01T00:00:00Z,0.1,Good NonSpecific\n"
            "F,2024-03-01T00:00:01Z,-3.4028235e38,192\n"
            "F,2024-03-01T00:00:02Z,,Bad\n"
            "D,2024-03-01T00:00:00.000001Z,0.1,Good\n"
            "D,1900-01-01T00:00:00Z,-0,Good\n"
            "I16,2024-03-01T00:00:00Z,-32768,0\n"
            "I32,2024-03-01T00:00:00Z,2147483647,0\n"
            "I64,2024-03-01T00:00:00Z,9007199254740993,0\n"
            "B,2024-03-01T00:00:00Z,true,0\n"
            "T,2024-03-01T00:00:00Z,\"a,\"\"b\"\" \xe2\x82\xac\",\"\"\n"
            "DT,2024-03-01T00:00:00Z,1601-01-01T00:00:00.5Z,0\n");
  Ok({"import", "a.qva", "values.csv"});
  Ok({"import", Uri(), "values.csv"});

  const std::string from_file = FileSamples("a.qva");
  const std::string from_server = ServerSamples();
  EXPECT_EQ(from_server, from_file);
  EXPECT_EQ(std::count(from_file.begin(), from_file.end(), '\n'), 11);
}

// The generator writes tags on several connections at once on a server,
// committing every 16,384 samples (each tag here has more, so every writer
// commits along the way) where a file gets one transaction: the data is
// the same as a file gets, sample by sample.
TEST_F(ServerArchiveTest, GeneratedDataIsTheSameAsInAFile) {
  const std::vector<std::string> options = {
      "--tags",     "9",
      "--from",     "2024-01-31T21:00:00Z",
      "--to",       "2024-02-01T02:00:00Z",
      "--seed",     "7",
      "--types",    "float,valve,bool,int64,text,int16,int32,double,datetime",
      "--interval", "1"};
  Ok({"create", "a.qva"});
  Ok({"create", Uri()});
  for (const std::string& archive : {std::string("a.qva"), Uri()}) {
    std::vector<std::string> args = {"generate", archive};
    args.insert(args.end(), options.begin(), options.end());
    Ok(args);
  }
  const std::string from_file = FileSamples("a.qva");
  EXPECT_EQ(ServerSamples(), from_file);
  EXPECT_GT(std::count(from_file.begin(), from_file.end(), '\n'), 9 * 16384);
}

// Samples of a new month need a new partition. It is made on a connection
// of its own and attached with a lock that neither an export nor another
// writer's open transaction holds against it, so it never waits for them.
TEST_F(ServerArchiveTest, PartitionsAreMadeWhileOthersReadAndWrite) {
  Ok({"create", Uri()});
  Ok({"add-tag", Uri(), "FIC101.PV", "float"});
  WriteFile(dir_ / "march.csv", "tag,time,value\nFIC101.PV,2024-03-14T00:00:00Z,1\n");
  Ok({"import", Uri(), "march.csv"});

  Connection writer = TcpLogin(database_, database_.server().user, database_.server().password);
  ASSERT_EQ(PQstatus(writer.get()), CONNECTION_OK) << PQerrorMessage(writer.get());
  ASSERT_EQ(Refusal(writer.get(),
                    "BEGIN; INSERT INTO quorvel.sample (tag_id, time_us, "
                    "value_real, quality_code) SELECT id, 1710374400000001, 2, 0 "
                    "FROM quorvel.tag"),
            "");
  Connection reader = TcpLogin(database_, database_.server().user, database_.server().password);
  ASSERT_EQ(Refusal(reader.get(),
                    "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY; SELECT "
                    "count(*) FROM quorvel.sample"),
            "");

  WriteFile(dir_ / "later.csv",
            "tag,time,value\nFIC101.PV,2024-05-01T00:00:00Z,3\nFIC101.PV,2024-04-30T23:59:59Z,4\n");
  Ok({"import", Uri(), "later.csv"});
  EXPECT_EQ(Refusal(writer.get(), "COMMIT"), "");
  EXPECT_EQ(Refusal(reader.get(), "COMMIT"), "");
  EXPECT_EQ(
      Value("SELECT string_agg(c.relname, ' ' ORDER BY c.relname) FROM pg_inherits i JOIN "
            "pg_class c ON c.oid = i.inhrelid WHERE i.inhparent = 'quorvel.sample'::regclass"),
      "sample_2024_03 sample_2024_04 sample_2024_05");
  EXPECT_EQ(Value("SELECT count(*) FROM quorvel.sample"), "4");
}

}  // namespace
}  // namespace quorvel
