#include "src/historian/server_archive/server_archive.h"

#include <libpq-fe.h>

#include <optional>
#include <utility>

#include "src/historian/libpq/pg_connect.h"
#include "src/historian/server_archive/archive_check.h"
#include "src/historian/server_archive/server_schema.h"
#include "src/historian/server_archive/window_cursor.h"
#include "src/historian/server_archive/window_statements.h"
#include "src/text/utf8.h"

namespace quorvel::postgres {
namespace {

constexpr char kTagStatement[] = "quorvel_tag";
constexpr unsigned kTagTypes[] = {kTextOid};

// A transaction of one tag's windows ends after this many windows or
// seconds, whichever comes first, and the next one begins: a snapshot and
// its locks are held for a short while only (a hot standby cancels what
// holds up its replay for longer than max_standby_streaming_delay, 30 s by
// default; retention's DETACH PARTITION CONCURRENTLY waits for them).
constexpr int kWindowsPerTransaction = 64;
constexpr double kSecondsPerTransaction = 2.0;

}  // namespace

ServerArchive::ServerArchive(Env& env, std::unique_ptr<PgConnection> connection)
    : env_(env), dst_cache_(env) {
  links_.Add(NewLink(std::move(connection)));
}

std::shared_ptr<ServerLink> ServerArchive::NewLink(std::unique_ptr<PgConnection> connection) {
  CheckArchive(*connection);
  Prepare(*connection);
  auto link = std::make_shared<ServerLink>();
  link->connection = std::move(connection);
  return link;
}

void ServerArchive::Prepare(PgConnection& connection) {
  connection.Prepare(kTagStatement, kSelectTagSql, kTagTypes);
  PrepareWindowStatements(connection);
}

TagSamples ServerArchive::Read(std::string_view tag_name, const SampleRequest& request,
                               const SampleRequest* next) {
  std::shared_ptr<ServerLink> link = LinkWithAhead(links_, tag_name, request);
  ServerTag tag;
  TagSamples samples;
  if (link != nullptr) {
    tag = std::move(link->ahead->tag);
    link->ahead.reset();
  } else {
    link = IdleLink();
    EnterTagTransaction(*link, tag_name);
    tag = FindTag(*link, tag_name);
    if (!tag.found) {
      samples.presence = TagPresence::kNotHeld;
      return samples;
    }
    SendWindow(*link, tag.id, request);
  }
  // Only in the same tag's transaction. A pass that stops itself before its
  // end (the limit counted by the pass, with daylight saving) cancels the
  // statement ahead with its own; the next pass then sends it anew.
  if (next != nullptr && TransactionMayGoOn(*link)) {
    SendWindow(*link, tag.id, *next);
    link->ahead = SentAhead{std::string(tag_name), *next, 1, tag};
    ++link->transaction_windows;
  }
  samples.presence = TagPresence::kHeld;
  samples.type = tag.type;
  samples.name = std::move(tag.name);
  samples.cursor = MakeWindowCursor(shared_from_this(), std::move(link), request.limit != 0);
  return samples;
}

std::shared_ptr<ServerLink> ServerArchive::IdleLink() {
  return links_.Idle([](ServerLink& link) { link.MakeReady(); },
                     [this] { return NewLink(ConnectLike(*links_.first().connection)); });
}

// The windows of one tag are read in one read-only transaction (up to
// kWindowsPerTransaction of them, for kSecondsPerTransaction), not each in
// a transaction of its own.
// A window statement on the partitioned table locks every partition before
// the executor prunes them (PostgreSQL 15's generic plans): in a
// transaction, that is done once and each later window finds the locks
// held, so a window's cost no longer grows with the years the archive
// keeps. The windows of a tag then also see one snapshot of the archive. A
// new tag gets a new transaction before it is looked up, so that it sees
// tags added since the last one began.
void ServerArchive::EnterTagTransaction(ServerLink& link, std::string_view name) {
  const bool open = PQtransactionStatus(link.connection->get()) == PQTRANS_INTRANS;
  if (open && link.transaction_tag == name && TransactionMayGoOn(link)) {
    ++link.transaction_windows;
    return;
  }
  link.connection->Execute(open ? "COMMIT; BEGIN" : "BEGIN");
  link.transaction_tag.assign(name);
  link.transaction_windows = 1;
  link.transaction_started = env_.MonotonicSeconds();
}

bool ServerArchive::TransactionMayGoOn(const ServerLink& link) {
  return link.transaction_windows < kWindowsPerTransaction &&
         env_.MonotonicSeconds() - link.transaction_started < kSecondsPerTransaction;
}

const ServerTag& ServerArchive::FindTag(ServerLink& link, std::string_view name) {
  return last_tag_.Find(name, [&](std::string_view key) { return LookUpTag(link, key); });
}

ServerTag ServerArchive::LookUpTag(ServerLink& link, std::string_view name) {
  ServerTag tag;
  // The server's text holds neither, so no tag can have such a name.
  if (!IsValidUtf8(name) || ContainsNul(name)) return tag;
  const std::string key = TagNameKey(name);
  const Param params[] = {Param::Text(key)};
  const PgResult result = link.connection->ExecutePrepared(kTagStatement, params);
  if (result.rows() == 0) return tag;
  tag.found = true;
  tag.id = result.Int32(0, 0);
  tag.name.assign(result.Bytes(0, 2));
  const std::string_view type_name = result.Bytes(0, 1);
  const std::optional<ValueType> type = ValueTypeFromStoredName(type_name);
  if (!type) link.connection->Throw(backend::UnknownValueTypeText(tag.name, type_name));
  tag.type = *type;
  return tag;
}

}  // namespace quorvel::postgres
