#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "src/historian/backend/archive_format.h"

namespace quorvel::postgres {

// The archive on a PostgreSQL server: the schema quorvel-archive creates in
// an existing database and Quorvel reads. Both sides take every name and
// statement from here.
//
// Everything lives in the schema `quorvel`, named in full in every
// statement, so that neither search_path nor objects of the database's
// other users change what runs:
//
//   quorvel.archive  one row: the format version (kServerFormatVersion)
//   quorvel.tag      id, name, name_key (the name in ASCII lower case:
//                    unique, and how a name is looked up, whatever the
//                    database's locale), value_type, description
//   quorvel.sample   the samples, keyed by (tag_id, time_us), partitioned
//                    by range of time_us, one partition a month of UTC
//   quorvel.writer_lock  one row, which writers lock (see below); readers
//                    have no privilege on it. Archives made before it
//                    existed lack it, and read the same.
//
// A sample holds what the embedded archive's dynamically typed columns can
// hold, so that the same data reads back the same from both: at most one of
// value_integer, value_real, value_text and value_blob (none: no value),
// and one of quality_text and quality_code. Texts are bytea: their bytes
// come back exactly, whatever they are. time_us and datetime values are
// integer UTC microseconds since 1970, as in the file: the server's own
// timestamp type covers a narrower range than the archive's.
//
// The samples carry no foreign key to the tags: checking one per row would
// halve the import's speed, and the writer keeps the link.

inline constexpr std::string_view kSchemaName = "quorvel";

// The format version quorvel.archive records. A reader refuses a newer one.
inline constexpr int kServerFormatVersion = 1;

// Why `program` refuses a server archive of that format version (the text
// quorvel.archive holds), or nullopt when it takes it, by the rules of
// FileFormatVersionProblem. `archive` names it as the program does:
// Quorvel by its database ("database 'plant'"), quorvel-archive by its URI
// ("archive 'postgresql://host/plant'").
std::optional<std::string> ServerFormatVersionProblem(std::string_view version,
                                                      ArchiveProgram program,
                                                      std::string_view archive);

// Creates the schema, its tables and the format version in the current
// database, in one transaction of the caller's. No partitions yet.
std::string CreateSchemaSql();

// The database encoding the archive needs (names are UTF-8 text).
inline constexpr std::string_view kRequiredEncoding = "UTF8";

// Reads the format version; fails with SQLSTATE 3F000 or 42P01 when the
// database has no archive.
inline constexpr std::string_view kSelectFormatVersionSql =
    "SELECT format_version FROM quorvel.archive";

// Looks a tag up by its key ($1: the name in ASCII lower case, see
// TagNameKey): id, value_type, name.
inline constexpr std::string_view kSelectTagSql =
    "SELECT id, value_type, name FROM quorvel.tag WHERE name_key = $1";

// The name as quorvel.tag.name_key holds it: ASCII letters in lower case,
// every other byte as it is.
std::string TagNameKey(std::string_view name);

// The columns of a sample, in the order of kSampleColumns.
enum SampleColumn {
  kTimeUsColumn,
  kValueIntegerColumn,
  kValueRealColumn,
  kValueTextColumn,
  kValueBlobColumn,
  kQualityTextColumn,
  kQualityCodeColumn,
};
inline constexpr std::string_view kSampleColumns =
    "time_us, value_integer, value_real, value_text, value_blob, quality_text, quality_code";

// --- Partitions -------------------------------------------------------------

// One month of UTC. A bound the 64-bit microseconds cannot hold is open
// (MINVALUE or MAXVALUE).
struct MonthPartition {
  std::string name;                  // sample_2018_02, in the schema quorvel
  std::optional<std::int64_t> from;  // first microsecond of the month
  std::optional<std::int64_t> to;    // first microsecond of the next month
  int year = 0;
  int month = 0;
};

// The partition that holds a time (UTC microseconds since 1970).
MonthPartition PartitionFor(std::int64_t time_us);
// The partition of the month after `partition`'s.
MonthPartition NextPartition(const MonthPartition& partition);

// The names of the partitions that exist (quorvel.sample's children).
inline constexpr std::string_view kSelectPartitionsSql =
    "SELECT c.relname FROM pg_catalog.pg_inherits i "
    "JOIN pg_catalog.pg_class c ON c.oid = i.inhrelid "
    "WHERE i.inhparent = 'quorvel.sample'::pg_catalog.regclass";

// Makes a missing partition: a table like quorvel.sample, then attached to
// it. Attaching takes only a SHARE UPDATE EXCLUSIVE lock on quorvel.sample,
// which running exports do not wait for and a hot standby does not replay
// (CREATE TABLE ... PARTITION OF would take an ACCESS EXCLUSIVE lock,
// queue behind every running export and cancel queries on standbys).
// Writers make the partitions they need before they write, outside any
// export, holding the writers' lock (below).
std::string CreatePartitionSql(const MonthPartition& partition);

// --- The writers' lock -----------------------------------------------------

// Writers that create partitions serialise on the row of quorvel.writer_lock,
// locked FOR UPDATE for the transaction, so that two writers never race to
// create the same partition. Locking a row needs UPDATE on its table, which
// only the administrator has: a reader role cannot take the lock.
//
// Makes the table and its row where they are missing (an archive made by an
// earlier version); part of CreateSchemaSql.
std::string WriterLockTableSql();
// Whether the archive has the table: true or false.
inline constexpr std::string_view kSelectHasWriterLockSql =
    "SELECT pg_catalog.to_regclass('quorvel.writer_lock') IS NOT NULL";
inline constexpr std::string_view kWriterRowLockSql =
    "SELECT single_row FROM quorvel.writer_lock FOR UPDATE";

// The lock of archives without quorvel.writer_lock, and of the writers of
// earlier versions: an advisory lock, which every role that can connect to
// the database can take.
inline constexpr std::int64_t kPartitionLockKey = 0x71756f7276656c01;  // "quorvel" 1
std::string PartitionLockSql();

}  // namespace quorvel::postgres
