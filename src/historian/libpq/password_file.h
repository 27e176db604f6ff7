#pragma once

#include <optional>
#include <string>

#include "src/platform/env.h"

typedef struct pg_conn PGconn;

namespace quorvel::postgres {

// libpq's password file (~/.pgpass, the file PGPASSFILE or the passfile
// parameter names): why it gave no password for a login, told in words a
// nightly job's log can carry (libpq itself says nothing, or writes a
// warning to standard error, which such a job loses).

// What libpq looked the password up by, as it does: a local socket in the
// default directory is "localhost", a missing port 5432.
struct PasswordFileLookup {
  std::string path;
  std::string host;
  std::string port;
  std::string database;
  std::string user;
};

// The lookup libpq made for a connection attempt, or nullopt when it had no
// password file to look in (no home directory, no PGPASSFILE).
std::optional<PasswordFileLookup> PasswordFileLookupOf(PGconn* connection);

// Why the file gives libpq no password for the lookup, as the end of the
// sentence "password file 'PATH' ...":
//   does not exist
//   is ignored: it is not a plain file but a character device
//   cannot be read: SYSTEM REASON
//   is ignored: group or world access (mode 0644); chmod 600 it
//   has no line for HOST:PORT:DATABASE:USER
//   has an empty password for HOST:PORT:DATABASE:USER
// or nullopt when it has a line with a password for the lookup. The file
// is looked at through `env` only; the lines are matched by libpq's rules
// (fields separated by ':', '*' matching anything, '\' escaping the next
// character, lines starting with '#' left out). Does not throw Error.
std::optional<std::string> PasswordFileProblem(Env& env, const PasswordFileLookup& lookup);

// The lookup libpq made for a connection that was given no password (not in
// the Data Source, not as the login's password), which leaves the password
// file to libpq; nullopt when a password was given or there is no file to
// look in.
std::optional<PasswordFileLookup> PasswordFileInPlayOf(PGconn* connection,
                                                       const std::string& data_source,
                                                       bool password_given);

// "password file 'PATH' REASON" when the file is there but gives libpq no
// password for the lookup (see PasswordFileProblem): one a login that needs
// a password would fail on. A file that does not exist is none of these, as
// nobody set one up. nullopt when nothing is wrong.
std::optional<std::string> PasswordFileWarning(Env& env, const PasswordFileLookup& lookup);

// "no password supplied; password file 'PATH' REASON" for a login refused
// for want of a password, or nullopt when the file does not explain it.
std::optional<std::string> MissingPasswordReason(Env& env,
                                                 const std::optional<PasswordFileLookup>& lookup);

}  // namespace quorvel::postgres
