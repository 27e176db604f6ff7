/*
 * Keeps an archive in one PostgreSQL database, from making its schema, roles and privileges to
 * adding tags, handing out sample writers, managing users and upgrading. Create and Open both log
 * in through Connect and read the database's facts, and both settle the reader role's name, on
 * which the user methods depend. Ordinary statements run on one main connection; a second one for
 * partitions and a log flusher are added only when needed. Statements sent with Execute are read
 * back as text, those sent with ExecuteParams in binary form, so the same SQL type is decoded
 * differently by the two. Close ends it all, and no method that talks to the server may follow it.
 */
#include "src/historian/server_archive/write/pg_archive.h"

#include <algorithm>
#include <array>
#include <thread>

#include "src/historian/data_source_mask.h"
#include "src/historian/libpq/binary_form.h"
#include "src/historian/libpq/pg_connect.h"
#include "src/historian/libpq/server_message.h"
#include "src/historian/server_archive/server_schema.h"
#include "src/historian/server_archive/write/pg_sample_writer.h"
#include "src/historian/server_archive/write/pg_transaction.h"
#include "src/historian/server_archive/write/pg_writer_lock.h"
#include "src/platform/error.h"
#include "src/text/shell_word.h"
#include "src/text/utf8.h"

namespace quorvel {
namespace {

using postgres::Param;
using postgres::PgConnection;
using postgres::PgResult;

std::string Context(const std::string& uri) { return "archive '" + uri + "'"; }

// Logs in or throws; it never returns null. Every connection of the archive is made here, so the
// password rule and the wording of failures are the same for the main, partition and flusher
// connections.
std::unique_ptr<PgConnection> Connect(Env& env, const std::string& uri) {
  const std::string masked = MaskDataSource(uri);
  // A mask that changes the URI means that the URI held a password. The error shows the masked
  // form, so the password is not printed again; past this point the messages can quote the URI as
  // given.
  if (masked != uri) {
    throw Error(Context(masked) + " holds a password; " + std::string(kNoPasswordOnCommandLine));
  }
  postgres::ConnectParams params;
  params.data_source = uri;
  params.env = &env;
  postgres::ConnectAttempt attempt = postgres::TryConnect(params);
  if (attempt.connection) return std::move(attempt.connection);
  switch (attempt.failure) {
    case postgres::ConnectFailure::kInvalidParameters:
      throw Error(Context(uri) + ": " + attempt.reason);
    case postgres::ConnectFailure::kLoginRefused:
      // A missing password explains the refusal better than the server's own words, so that reason
      // is tried first, and the server's text is used only when there is none.
      if (const auto missing = postgres::MissingPasswordReason(env, attempt.password_file)) {
        throw Error("login refused for user '" + attempt.user + "' (PostgreSQL server " +
                    attempt.server + "): " + *missing);
      }
      throw Error(postgres::ServerMessage(
          attempt.server, "login refused for user '" + attempt.user + "': " + attempt.reason));
    default:
      throw Error(postgres::ServerMessage(attempt.server, attempt.reason));
  }
}

// The reader role of a database: named after it where the name fits
// PostgreSQL's 63 bytes, otherwise after its number.
std::string ReaderRoleName(std::string_view database, std::string_view oid) {
  // The prefix takes 13 bytes, so a database name of up to 50 bytes is kept (13 + 50 = 63). With
  // 51 bytes PostgreSQL would cut the role name short, and two long names could then meet in one
  // role; the oid is short and unique on the server.
  const std::string name = "quorvel_read_" + std::string(database);
  return name.size() <= 63 ? name : "quorvel_read_" + std::string(oid);
}

struct DatabaseFacts {
  std::string name;
  std::string encoding;
  std::string reader_role;
  bool has_archive = false;
  bool has_public_schema = false;
};

// to_regnamespace gives NULL for a schema that does not exist, where a cast to regnamespace would
// fail, so one query serves databases with and without an archive. Execute returns text, hence the
// comparisons with "t".
DatabaseFacts ReadDatabaseFacts(PgConnection& connection) {
  const PgResult row = connection.Execute(
      "SELECT current_database(), pg_catalog.pg_encoding_to_char(encoding), oid::text, "
      "pg_catalog.to_regnamespace('quorvel') IS NOT NULL, pg_catalog.to_regnamespace('public') "
      "IS NOT NULL FROM pg_catalog.pg_database WHERE datname = current_database()");
  DatabaseFacts facts;
  facts.name = row.Bytes(0, 0);
  facts.encoding = row.Bytes(0, 1);
  facts.reader_role = ReaderRoleName(row.Bytes(0, 0), row.Bytes(0, 2));
  facts.has_archive = row.Bytes(0, 3) == "t";
  facts.has_public_schema = row.Bytes(0, 4) == "t";
  return facts;
}

// Who may read: the reader role, and no one else by default. Everyone
// loses CONNECT and TEMPORARY on the database, which PostgreSQL gives to
// all roles unless told otherwise, and CREATE on the public schema, which
// databases made before PostgreSQL 15 give them.
std::string PrivilegesSql(PgConnection& connection, const DatabaseFacts& facts) {
  const std::string db = connection.QuoteIdentifier(facts.name);
  const std::string reader = connection.QuoteIdentifier(facts.reader_role);
  std::string sql = "REVOKE CONNECT, TEMPORARY ON DATABASE " + db + " FROM PUBLIC;";
  sql += "REVOKE ALL ON SCHEMA quorvel FROM PUBLIC;";
  // The public schema may have been dropped, and a REVOKE on a missing schema would fail the whole
  // batch.
  if (facts.has_public_schema) sql += "REVOKE CREATE ON SCHEMA public FROM PUBLIC;";
  sql += "GRANT CONNECT ON DATABASE " + db + " TO " + reader + ";";
  sql += "GRANT USAGE ON SCHEMA quorvel TO " + reader + ";";
  // The tables are named one by one, so a table added to the schema stays closed to readers until
  // it is listed here. Partitions need no grant: PostgreSQL checks a query on quorvel.sample
  // against the parent table's privileges.
  sql += "GRANT SELECT ON quorvel.archive, quorvel.tag, quorvel.sample TO " + reader + ";";
  return sql;
}

// The functions that create large objects. PUBLIC may execute them unless
// told otherwise, so revoking them from one role changes nothing; their
// owner is the bootstrap superuser, so only a superuser can revoke them.
constexpr std::string_view kLargeObjectCreators =
    "pg_catalog.lo_creat(integer), pg_catalog.lo_create(oid), pg_catalog.lo_from_bytea(oid, "
    "bytea), pg_catalog.lo_import(text), pg_catalog.lo_import(text, oid)";

std::string RevokeLargeObjectsSql() {
  return "REVOKE EXECUTE ON FUNCTION " + std::string(kLargeObjectCreators) + " FROM PUBLIC;";
}

// What CloseLargeObjects found or did. Only kLeftToSuperuser leaves something for a person to do,
// and both callers then add a LargeObjectsNote.
enum class LargeObjects { kRevokedNow, kRevokedBefore, kLeftToSuperuser };

bool IsSuperuser(PgConnection& connection) {
  return connection.Execute("SELECT pg_catalog.current_setting('is_superuser')").Bytes(0, 0) ==
         "on";
}

// Asks the server whether PUBLIC may still execute at least one of the functions, so a database
// where only some were revoked counts as open. The list becomes an array of quoted literals, which
// the cast to regprocedure resolves by full signature.
bool PublicCreatesLargeObjects(PgConnection& connection) {
  std::string list;
  std::string_view rest = kLargeObjectCreators;
  // The signatures hold commas of their own: split at "), ".
  while (!rest.empty()) {
    const std::size_t end = rest.find("), ");
    // The substring keeps the closing parenthesis (end + 1) and the next search starts after the
    // three separator characters (end + 3). In "lo_from_bytea(oid, bytea), " the first comma
    // follows no parenthesis, so the signature stays whole.
    const std::string_view one = end == std::string_view::npos ? rest : rest.substr(0, end + 1);
    if (!list.empty()) list += ", ";
    list += connection.QuoteLiteral(one);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 3);
  }
  return connection
             .Execute(
                 "SELECT pg_catalog.bool_or(pg_catalog.has_function_privilege('public', f, "
                 "'EXECUTE')) FROM pg_catalog.unnest(ARRAY[" +
                 list + "]::pg_catalog.regprocedure[]) f")
             .Bytes(0, 0) == "t";
}

// Takes large-object creation from PUBLIC in the archive's database, in
// the caller's transaction, where the administrator can.
LargeObjects CloseLargeObjects(PgConnection& connection) {
  // PUBLIC's rights are looked at before the administrator's: where a superuser has done the
  // revoking already, an ordinary administrator gets kRevokedBefore and no needless note.
  if (!PublicCreatesLargeObjects(connection)) return LargeObjects::kRevokedBefore;
  if (!IsSuperuser(connection)) return LargeObjects::kLeftToSuperuser;
  connection.Execute(RevokeLargeObjectsSql());
  return LargeObjects::kRevokedNow;
}

// The note ends with the very statement CloseLargeObjects would run, so the advice cannot drift
// from the code.
std::string LargeObjectsNote(PgConnection& connection, const DatabaseFacts& facts) {
  const PgResult user = connection.Execute("SELECT current_user");
  return "the administrator '" + std::string(user.Bytes(0, 0)) +
         "' is not a superuser, so every role that can connect to database '" + facts.name +
         "', the archive's reader roles too, can still create large objects (write data) there; "
         "a superuser stops that by running in that database: " +
         RevokeLargeObjectsSql();
}

// The eight-byte binary form of an int8 parameter; the SQL must cast the parameter to int8 to
// match.
std::string Int64Bytes(std::int64_t value) {
  std::string bytes;
  postgres::AppendInt64(bytes, value);
  return bytes;
}

}  // namespace

// partitions_ is built from the member uri_, not from the parameter, which has been moved from by
// then. This relies on uri_ being declared before partitions_ in the class.
PgArchive::PgArchive(Env& env, std::string uri, std::unique_ptr<PgConnection> connection)
    : env_(&env), uri_(std::move(uri)), connection_(std::move(connection)), partitions_(uri_) {}

// A destructor must not throw, so an Error from Close ends here.
PgArchive::~PgArchive() {
  try {
    Close();
  } catch (const Error&) {
    // Callers that care about the outcome call Close themselves.
  }
}

// The encoding and an existing schema are checked before anything is changed. Role, schema,
// privileges and large-object rights are then made in one transaction, as PostgreSQL's DDL allows,
// so an archive without its privileges is never committed.
std::unique_ptr<PgArchive> PgArchive::Create(Env& env, const std::string& uri) {
  std::unique_ptr<PgArchive> archive(new PgArchive(env, uri, Connect(env, uri)));
  PgConnection& connection = *archive->connection_;
  const DatabaseFacts facts = ReadDatabaseFacts(connection);
  if (facts.encoding != postgres::kRequiredEncoding) {
    throw Error(Context(uri) + ": the database '" + facts.name + "' has the encoding " +
                facts.encoding +
                "; an archive needs UTF8: make the database with ENCODING 'UTF8' TEMPLATE "
                "template0");
  }
  if (facts.has_archive) {
    throw Error(Context(uri) + ": the database '" + facts.name +
                "' has a schema 'quorvel' already; create never overwrites an archive: choose "
                "another database, or drop the schema first if it is no longer needed");
  }
  InTransaction(connection, [&] {
    const Param role[] = {Param::Text(facts.reader_role)};
    const PgResult existing = connection.ExecuteParams(
        "SELECT rolcanlogin FROM pg_catalog.pg_roles WHERE rolname = $1", role);
    // Roles belong to the whole server, not to a database, so the reader role can exist before the
    // archive does. One that cannot log in is reused as it is.
    if (existing.rows() == 0) {
      connection.Execute("CREATE ROLE " + connection.QuoteIdentifier(facts.reader_role) +
                         " NOLOGIN");
    } else if (existing.Bytes(0, 0) != std::string_view("\0", 1)) {
      throw Error(Context(uri) + ": the server has a login role '" + facts.reader_role +
                  "', the name the archive's reader role needs; rename or drop that role");
    }
    // The order matters: the grants name the reader role, made above, and the tables, which the
    // schema's SQL makes in the same batch.
    connection.Execute(postgres::CreateSchemaSql() + PrivilegesSql(connection, facts));
    if (CloseLargeObjects(connection) == LargeObjects::kLeftToSuperuser) {
      archive->notes_.push_back(LargeObjectsNote(connection, facts));
    }
  });
  archive->reader_role_ = facts.reader_role;
  return archive;
}

// The format is checked before the flusher is started, so a database that is refused costs only
// one connection. The flusher has a connection of its own and exists only for kBulkWrite.
std::unique_ptr<PgArchive> PgArchive::Open(Env& env, const std::string& uri, ArchiveAccess access) {
  std::unique_ptr<PgArchive> archive(new PgArchive(env, uri, Connect(env, uri)));
  archive->CheckFormat();
  if (access == ArchiveAccess::kBulkWrite) {
    try {
      archive->flusher_ = std::make_unique<PgLogFlusher>(Connect(env, uri));
    } catch (const Error&) {
      // A server that takes no more connections writes without the
      // flusher, only slower; a server that fails otherwise fails the
      // writers' connections too.
    }
  }
  return archive;
}

void PgArchive::CheckFormat() {
  const DatabaseFacts facts = ReadDatabaseFacts(*connection_);
  // This comes before FormatVersion, whose query would fail with a bare server error where there
  // is no schema. The reader role is stored only once both checks have passed.
  if (!facts.has_archive) {
    throw Error(Context(uri_) + ": the database '" + facts.name +
                "' holds no Quorvel archive; make one with: quorvel-archive create " +
                ShellWord(uri_));
  }
  if (const auto problem = postgres::ServerFormatVersionProblem(
          std::to_string(FormatVersion()), ArchiveProgram::kArchiveTool, Context(uri_))) {
    throw Error(*problem);
  }
  reader_role_ = facts.reader_role;
}

std::int64_t PgArchive::FormatVersion() {
  const PgResult version = connection_->ExecuteParams(postgres::kSelectFormatVersionSql, {});
  // Zero rows and several rows are both refused, as neither gives one version to trust.
  if (version.rows() != 1) {
    throw Error(Context(uri_) + " is damaged: its table quorvel.archive has " +
                std::to_string(version.rows()) + " rows instead of one");
  }
  return version.Int32(0, 0);
}

namespace {

// ReadTag takes the columns by position, so this order, the one in AddTag's RETURNING list and the
// indexes in ReadTag must change together.
constexpr std::string_view kTagColumns =
    "SELECT id, name, value_type, description FROM quorvel.tag";

TagRecord ReadTag(const PgResult& rows, int row, const std::string& uri) {
  TagRecord tag;
  tag.id = rows.Int32(row, 0);
  tag.name = rows.Bytes(row, 1);
  const auto type = ValueTypeFromStoredName(rows.Bytes(row, 2));
  if (!type) {
    throw Error(Context(uri) + " is damaged: tag '" + tag.name + "' has the unknown type '" +
                std::string(rows.Bytes(row, 2)) + "'");
  }
  tag.type = *type;
  tag.description = rows.Bytes(row, 3);
  return tag;
}

}  // namespace

// The lookup goes by the folded key and not by the spelling, so the record returned can carry a
// name in other letter case than the one asked for.
std::optional<TagRecord> PgArchive::FindTag(std::string_view name) {
  // A name the server cannot hold is a tag the archive does not hold.
  if (!IsValidUtf8(name) || ContainsNul(name)) return std::nullopt;
  const std::string key = postgres::TagNameKey(name);
  const Param params[] = {Param::Text(key)};
  const PgResult rows =
      connection_->ExecuteParams(std::string(kTagColumns) + " WHERE name_key = $1", params);
  if (rows.rows() == 0) return std::nullopt;
  return ReadTag(rows, 0, uri_);
}

std::vector<TagRecord> PgArchive::Tags() {
  const PgResult rows = connection_->ExecuteParams(std::string(kTagColumns) + " ORDER BY id", {});
  std::vector<TagRecord> tags;
  for (int i = 0; i < rows.rows(); ++i) tags.push_back(ReadTag(rows, i, uri_));
  return tags;
}

// The text checks must come before FindTag, which answers "not found" for text that is not valid
// and so would let it through to the INSERT. The id is the server's choice and comes back through
// RETURNING, which saves a second query.
TagRecord PgArchive::AddTag(std::string_view name, ValueType type, std::string_view description) {
  if (const auto problem = NameProblem(name)) {
    throw Error("cannot add tag '" + std::string(name) + "': " + *problem);
  }
  for (const auto& [text, what] :
       {std::pair{name, "name"}, std::pair{description, "description"}}) {
    if (!IsValidUtf8(text) || ContainsNul(text)) {
      throw Error("cannot add tag '" + std::string(name) + "': the " + what +
                  " is not UTF-8 text, which a server archive needs");
    }
  }
  if (const auto existing = FindTag(name)) {
    throw Error(Context(uri_) + " has a tag '" + existing->name + "' already (names are " +
                "compared without regard to case); choose another name for '" + std::string(name) +
                "'");
  }
  const Param params[] = {Param::Text(name), Param::Text(ValueTypeName(type)),
                          Param::Text(description)};
  const PgResult added = connection_->ExecuteParams(
      "INSERT INTO quorvel.tag (name, value_type, description) VALUES ($1, $2, $3) RETURNING id, "
      "name, value_type, description",
      params);
  return ReadTag(added, 0, uri_);
}

// The flag is set only after BEGIN has succeeded. Upgrade and Create use InTransaction instead and
// leave the flag alone.
void PgArchive::Begin() {
  connection_->Execute("BEGIN");
  in_transaction_ = true;
}

// If COMMIT throws, the flag stays set, so a later Rollback or Close still sends ROLLBACK.
void PgArchive::Commit() {
  connection_->Execute("COMMIT");
  in_transaction_ = false;
}

void PgArchive::Rollback() {
  if (!in_transaction_) return;
  // Cleared before the statement is sent, so a ROLLBACK that fails is not sent again by Close.
  // Without an open transaction the call does nothing.
  in_transaction_ = false;
  connection_->Execute("ROLLBACK");
}

// Connects on the first call and keeps the connection until Close, so an archive that needs no new
// partition never opens a second one.
PgConnection& PgArchive::Admin() {
  if (!admin_) admin_ = Connect(*env_, uri_);
  return *admin_;
}

std::unique_ptr<SampleWriter> PgArchive::NewSampleWriter(bool replace) {
  // The partition map is read afresh for each writer, since other sessions may have made
  // partitions meanwhile. The callback below holds this archive's pointer, so the archive must
  // outlive the writer's use of it.
  partitions_.Load(*connection_);
  return std::make_unique<PgSampleWriter>(
      *connection_, [this]() -> PgConnection& { return Admin(); }, partitions_, replace);
}

int PgArchive::WriterCount() const {
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  // hardware_concurrency may return 0 when the number is unknown, and the lower bound turns that
  // into one writer. 12 cores give 6 writers, 32 give 8.
  return std::clamp(cores / 2, 1, 8);
}

// Opens with kWrite rather than kBulkWrite, so the new archive starts no flusher of its own and
// relies on this one's.
std::unique_ptr<ArchiveStore> PgArchive::OpenAnother() {
  return Open(*env_, uri_, ArchiveAccess::kWrite);
}

// Both ends of the range count, as BETWEEN includes them; a range whose first time is after its
// last gives 0.
std::int64_t PgArchive::CountSamples(std::int64_t tag_id, std::int64_t first_us,
                                     std::int64_t last_us) {
  const std::string id = Int64Bytes(tag_id);
  const std::string first = Int64Bytes(first_us);
  const std::string last = Int64Bytes(last_us);
  const Param params[] = {Param::Binary(id), Param::Binary(first), Param::Binary(last)};
  return connection_
      ->ExecuteParams(
          "SELECT count(*) FROM quorvel.sample WHERE tag_id = $1::int8 AND time_us BETWEEN "
          "$2::int8 AND $3::int8",
          params)
      .Int64(0, 0);
}

// A tag without samples has no entry, since the groups come from the sample table alone. The cast
// to int8 makes the id eight bytes wide, as Int64 reads it.
std::vector<TagSampleCount> PgArchive::SampleCounts() {
  const PgResult rows = connection_->ExecuteParams(
      "SELECT tag_id::int8, count(*), min(time_us), max(time_us) FROM quorvel.sample GROUP BY "
      "tag_id ORDER BY tag_id",
      {});
  std::vector<TagSampleCount> counts;
  for (int i = 0; i < rows.rows(); ++i) {
    counts.push_back(
        TagSampleCount{rows.Int64(i, 0), rows.Int64(i, 1), rows.Int64(i, 2), rows.Int64(i, 3)});
  }
  return counts;
}

std::vector<std::string> PgArchive::Users() { return ReaderRoles(""); }

// The condition is pasted into the SQL behind the WHERE clause, so it must be fixed text that
// starts with " AND" or is empty, as in both callers. Only direct members of the reader role are
// found.
std::vector<std::string> PgArchive::ReaderRoles(std::string_view condition) {
  const Param params[] = {Param::Text(reader_role_)};
  const PgResult rows = connection_->ExecuteParams(
      "SELECT r.rolname FROM pg_catalog.pg_roles r JOIN pg_catalog.pg_auth_members m ON m.member "
      "= r.oid JOIN pg_catalog.pg_roles g ON g.oid = m.roleid WHERE g.rolname = $1" +
          std::string(condition) + " ORDER BY r.rolname COLLATE \"C\"",
      params);
  std::vector<std::string> names;
  for (int i = 0; i < rows.rows(); ++i) names.emplace_back(rows.Bytes(i, 0));
  return names;
}

// Compares names folded as tag names are and returns the server's own spelling. The statements on
// roles quote the name and so need that exact spelling.
std::optional<std::string> PgArchive::FindUser(std::string_view name) {
  const std::string key = postgres::TagNameKey(name);
  for (std::string& user : Users()) {
    if (postgres::TagNameKey(user) == key) return std::move(user);
  }
  return std::nullopt;
}

// Returns false only when a new user was asked for and the archive has that user already. A role
// of that name outside the archive is an error, so that a stranger's role is never taken over.
// Name and verifier are quoted into the statements because PostgreSQL takes no parameters in
// CREATE ROLE and ALTER ROLE.
bool PgArchive::StoreUser(std::string_view name, std::string_view password, bool replace,
                          int connection_limit) {
  if (!IsValidUtf8(name)) {
    throw Error("cannot add user '" + std::string(name) +
                "': the name is not UTF-8 text, which a server needs");
  }
  const std::string role = connection_->QuoteIdentifier(name);
  const std::string verifier =
      connection_->QuoteLiteral(connection_->PasswordVerifier(name, password));
  const std::string limit = " CONNECTION LIMIT " + std::to_string(connection_limit);
  if (replace) {
    connection_->Execute("ALTER ROLE " + role + " PASSWORD " + verifier + limit);
    return true;
  }
  const Param params[] = {Param::Text(name)};
  if (connection_->ExecuteParams("SELECT 1 FROM pg_catalog.pg_roles WHERE rolname = $1", params)
          .rows() > 0) {
    if (FindUser(name)) return false;
    throw Error(Context(uri_) + ": the server has a role '" + std::string(name) +
                "' already, which is not a user of this archive: choose another name");
  }
  connection_->Execute("CREATE ROLE " + role + " LOGIN PASSWORD " + verifier + limit +
                       " NOSUPERUSER NOCREATEDB NOCREATEROLE NOREPLICATION NOBYPASSRLS IN ROLE " +
                       connection_->QuoteIdentifier(reader_role_));
  return true;
}

std::vector<std::string> PgArchive::UserNotes(std::string_view user) {
  const Param params[] = {Param::Text(user)};
  const PgResult role = connection_->ExecuteParams(
      "SELECT rolconnlimit::text FROM pg_catalog.pg_roles WHERE rolname = $1", params);
  // The next query would fail for an unknown role, since has_database_privilege rejects a name it
  // does not know.
  if (role.rows() == 0) return {};
  const std::string who = "'" + std::string(user) + "'";
  std::vector<std::string> notes = {"reader role " + who +
                                    ": can read the archive and nothing else, with at most " +
                                    std::string(role.Bytes(0, 0)) + " sessions at once"};
  // What PUBLIC's grants of the other databases give every role, which
  // quorvel-archive leaves alone: those databases are not the archive's.
  const PgResult others = connection_->ExecuteParams(
      "SELECT coalesce(string_agg(d.datname::text, ', ' ORDER BY d.datname), ''), "
      "coalesce(string_agg(d.datname::text, ', ' ORDER BY d.datname) FILTER (WHERE "
      "pg_catalog.has_database_privilege($1, d.oid, 'TEMPORARY')), '') FROM pg_catalog.pg_database "
      "d WHERE d.datallowconn AND d.datname <> pg_catalog.current_database() AND "
      "pg_catalog.has_database_privilege($1, d.oid, 'CONNECT')",
      params);
  const std::string connect(others.Bytes(0, 0));
  const std::string temporary(others.Bytes(0, 1));
  if (connect.empty()) return notes;
  std::string note =
      "not controlled by quorvel-archive: through the grants other databases give "
      "PUBLIC, " +
      who + " can also connect to " + connect;
  if (!temporary.empty()) note += " and make temporary tables in " + temporary;
  notes.push_back(note +
                  "; a superuser takes that from PUBLIC there (see Reader roles in man "
                  "quorvel-archive)");
  return notes;
}

// Each step finds out for itself whether its work is done, so a repeated run changes nothing more
// and reports that. All steps share one transaction, and the lines are returned only after it has
// ended.
std::vector<std::string> PgArchive::Upgrade() {
  std::vector<std::string> done;
  InTransaction(*connection_, [&] {
    // Writers of this version that still take the advisory lock finish
    // what they make under it before the table appears; they see it the
    // next time they take a lock.
    TakeWriterLock(*connection_, WriterLockKind::kAdvisory, uri_, kWriterLockWaitSeconds, false);
    // Read only once the advisory lock is held: another Upgrade may have made the table while this
    // one waited.
    if (ReadWriterLockKind(*connection_) == WriterLockKind::kRow) {
      done.push_back("writers' lock: the row of quorvel.writer_lock already");
    } else {
      connection_->Execute(postgres::WriterLockTableSql());
      done.push_back(
          "writers' lock: now the row of quorvel.writer_lock, which reader roles cannot take "
          "(quorvel-archive of earlier versions must no longer write to this archive)");
    }
    switch (CloseLargeObjects(*connection_)) {
      case LargeObjects::kRevokedNow:
        done.push_back("large objects: creation taken from PUBLIC in this database");
        break;
      case LargeObjects::kRevokedBefore:
        done.push_back("large objects: PUBLIC cannot create them already");
        break;
      case LargeObjects::kLeftToSuperuser:
        notes_.push_back(LargeObjectsNote(*connection_, ReadDatabaseFacts(*connection_)));
        done.push_back("large objects: left to a superuser (see the note)");
        break;
    }
    done.push_back(LimitReaderRoles());
  });
  return done;
}

// Reader roles made by earlier versions have no connection limit.
std::string PgArchive::LimitReaderRoles() {
  // PostgreSQL stores "no limit" as -1, so limits set by hand, 0 included, are left as they are.
  const std::vector<std::string> unlimited =
      ReaderRoles(" AND r.rolcanlogin AND r.rolconnlimit < 0");
  if (unlimited.empty()) return "reader roles: each has a connection limit already";
  std::string names;
  for (const std::string& name : unlimited) {
    connection_->Execute("ALTER ROLE " + connection_->QuoteIdentifier(name) + " CONNECTION LIMIT " +
                         std::to_string(kDefaultConnectionLimit));
    names += (names.empty() ? "" : ", ") + name;
  }
  return "reader roles given a connection limit of " + std::to_string(kDefaultConnectionLimit) +
         " sessions (add-user --replace changes it): " + names;
}

// A quoted identifier is matched with its letter case, so the name must be spelled as FindUser
// returns it.
void PgArchive::DropUser(std::string_view name) {
  connection_->Execute("DROP ROLE " + connection_->QuoteIdentifier(name));
}

// May be called again: without a main connection it returns at once, which is what the destructor
// meets after an explicit Close. The main connection goes last, since it marks the archive as
// open.
void PgArchive::Close() {
  if (!connection_) return;
  if (in_transaction_) {
    try {
      Rollback();
    } catch (const Error&) {
      // Ending the connection rolls back what is left.
    }
  }
  flusher_.reset();
  admin_.reset();
  connection_.reset();
}

}  // namespace quorvel
