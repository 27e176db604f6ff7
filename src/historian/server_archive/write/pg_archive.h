#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/historian/backend/archive_store.h"
#include "src/historian/libpq/pg_connection.h"
#include "src/historian/server_archive/write/pg_log_flusher.h"
#include "src/historian/server_archive/write/pg_partitions.h"
#include "src/platform/env.h"

namespace quorvel {

// An archive in a database on a PostgreSQL server, named by a connection
// URI (postgresql://host:port/dbname, postgres://..., libpq's query
// parameters, ?service=NAME). The administrator's login is the URI's user;
// the password comes from libpq's own sources (the password file, a service
// file, its environment), never from the command line: a URI holding one is
// refused.
//
// The schema is historian/server_archive/server_schema.h's. Samples are written
// with binary COPY into the sample table, which is partitioned by month;
// partitions are made ahead of the samples on a connection of their own
// (see PartitionMap). Users are login roles that can only read the
// archive: members of the database's reader role, quorvel_read_DBNAME.
class PgArchive : public ArchiveStore {
 public:
  // Makes the archive's schema in an existing database with the UTF8
  // encoding. Refuses a database that holds an archive already.
  // `env` (which must outlive the archive) reads the password file to tell
  // why a login without a password was refused.
  static std::unique_ptr<PgArchive> Create(Env& env, const std::string& uri);
  // Opens the archive of a database. Throws Error when the database holds
  // none, or one of another format version. With kBulkWrite a PgLogFlusher
  // keeps the server's log written out until Close, for this archive's
  // writers and those of the archives OpenAnother gives.
  static std::unique_ptr<PgArchive> Open(Env& env, const std::string& uri, ArchiveAccess access);

  ~PgArchive() override;

  const std::string& path() const override { return uri_; }
  std::int64_t FormatVersion() override;
  std::optional<TagRecord> FindTag(std::string_view name) override;
  std::vector<TagRecord> Tags() override;
  TagRecord AddTag(std::string_view name, ValueType type, std::string_view description) override;
  void Begin() override;
  void Commit() override;
  void Rollback() override;
  std::unique_ptr<SampleWriter> NewSampleWriter(bool replace) override;
  // Up to 8 writers, and no more than half the machine's cores: the
  // server's processes need the rest.
  int WriterCount() const override;
  std::unique_ptr<ArchiveStore> OpenAnother() override;
  // Small transactions, as several writers fill the server's write-ahead
  // log at once: a commit writes out what the log holds in one go, while
  // without one each writer, whenever the log's buffers are full, writes
  // out a page of them itself, one writer after the other (with one commit
  // at the end, 7 writers spent most of their time waiting for each other
  // there).
  std::int64_t SamplesPerTransaction() const override { return 1 << 14; }
  std::int64_t CountSamples(std::int64_t tag_id, std::int64_t first_us,
                            std::int64_t last_us) override;
  std::vector<TagSampleCount> SampleCounts() override;
  std::optional<std::string> FindUser(std::string_view name) override;
  std::vector<std::string> Users() override;
  // Makes a login role that is a member of the reader role, or gives one a
  // new password: the server gets only the password's SCRAM-SHA-256
  // verifier, made here.
  bool StoreUser(std::string_view name, std::string_view password, bool replace,
                 int connection_limit) override;
  void DropUser(std::string_view name) override;
  bool OpenWithoutUsers() const override { return false; }
  std::vector<std::string> UserNotes(std::string_view user) override;
  std::vector<std::string> Notes() const override { return notes_; }
  // Makes the writers' lock table (taking the advisory lock of earlier
  // versions meanwhile), takes large-object creation from PUBLIC where the
  // administrator is a superuser (else a note says how) and gives reader
  // roles without a connection limit the default one.
  std::vector<std::string> Upgrade() override;
  void Close() override;

  // The reader role's name.
  const std::string& reader_role() const { return reader_role_; }

 private:
  PgArchive(Env& env, std::string uri, std::unique_ptr<postgres::PgConnection> connection);
  void CheckFormat();
  std::string LimitReaderRoles();
  // The names of the archive's reader roles that meet `condition` (SQL on
  // the role r, "" for all), in byte order.
  std::vector<std::string> ReaderRoles(std::string_view condition);
  // The second connection, on which partitions are made.
  postgres::PgConnection& Admin();

  Env* env_;
  std::string uri_;
  std::unique_ptr<postgres::PgConnection> connection_;
  std::unique_ptr<postgres::PgConnection> admin_;
  std::unique_ptr<PgLogFlusher> flusher_;
  PartitionMap partitions_;
  std::string reader_role_;
  std::vector<std::string> notes_;
  bool in_transaction_ = false;
};

}  // namespace quorvel
