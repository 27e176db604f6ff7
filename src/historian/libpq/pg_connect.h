#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "src/historian/libpq/password_file.h"
#include "src/historian/libpq/pg_connection.h"
#include "src/platform/env.h"

namespace quorvel::postgres {

// Connecting to the server, and telling why an attempt failed.

// What to connect to. `data_source` is a postgresql:// or postgres:// URI
// (or any conninfo text libpq reads); `user` and `password`, when not
// empty, are handed to libpq as parameters of their own after it, so the
// settings win over the URI and nothing is pasted into a connection text.
// An empty password leaves libpq its own sources (~/.pgpass, PGPASSFILE,
// PGPASSWORD, a service file).
struct ConnectParams {
  std::string data_source;
  std::string user;
  std::string password;
  // Used when neither the URI, a service file nor PGCONNECT_TIMEOUT set
  // connect_timeout.
  int default_connect_timeout_seconds = 10;
  // Asks the host's resolver about a host name, to tell a name that does
  // not exist from a resolver that cannot answer now; empty: names are not
  // looked up, and a name libpq cannot resolve is taken for one that may
  // resolve later.
  std::function<HostNameAnswer(const std::string& name)> look_up_host;
  // Looks at the password file the connection names (passfile=, or
  // PGPASSFILE), which libpq reads before it connects: one libpq would skip
  // with a WARNING of its own on standard error as not a plain file
  // (/dev/null), which a nightly job loses, is handed to it as a name it
  // skips without a word, and the reason of a refused login says what the
  // file is (see PasswordFileProblem). Null: not looked at.
  Env* env = nullptr;
};

// Why a connection attempt failed, as far as a caller decides on it.
enum class ConnectFailure {
  kNone,
  kInvalidParameters,  // the URI or a parameter cannot be read: no server was asked
  kUnreachable,        // no answer: not running, refused, timed out, unknown host
  kNotReady,           // it answered but takes no sessions yet: starting, shutting down,
                       // in recovery
  kNoFreeSlot,         // it answered but has no connection slot free (SQLSTATE 53300: too many
                       // clients, or a role's or database's connection limit reached)
  kLoginRefused,       // wrong password, unknown role, no pg_hba.conf entry
  kUnknownDatabase,
  kSslUnmet,     // the SSL the connection demands cannot be had: the server has none,
                 // or its certificate cannot be verified (no root certificate, another
                 // root, another host's certificate)
  kUnknownHost,  // every host the connection names is a name the resolver says does not
                 // exist
  kOther,
};

// Whether waiting may change the outcome: true for a server that did not
// answer or takes no sessions yet, or has no free slot.
bool MayPassWithTime(ConnectFailure failure);

// Whether the hosts of a failed attempt are all names that do not exist:
// `hosts` and `hostaddrs` are libpq's comma-separated host and hostaddr
// lists. An entry with a hostaddr, a socket directory and an empty entry
// (the default) are not names; a name for which `look_up` gives anything
// but kNoSuchName may yet resolve. False when there is no name at all.
bool NoHostExists(std::string_view hosts, std::string_view hostaddrs,
                  const std::function<HostNameAnswer(const std::string& name)>& look_up);

// The outcome of one attempt: an open connection, or the failure, its
// reason (one line, the server's words where it gave any) and the server
// it concerned.
struct ConnectAttempt {
  std::unique_ptr<PgConnection> connection;
  ConnectFailure failure = ConnectFailure::kNone;
  std::string reason;
  std::string server;  // "HOST port PORT", as libpq last tried it
  std::string user;    // the login libpq used
  // A login refused for want of a password: where libpq looked for one.
  std::optional<PasswordFileLookup> password_file;
};

// One attempt to connect; never throws Error (a failure is in the result)
// but may throw std::bad_alloc. Waits at most connect_timeout.
ConnectAttempt TryConnect(const ConnectParams& params);

// A new connection with the same parameters as `model` (the login and
// the answer wait too), or Error naming the server.
std::unique_ptr<PgConnection> ConnectLike(const PgConnection& model);

}  // namespace quorvel::postgres
