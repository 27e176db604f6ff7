#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/historian/recordset.h"
#include "src/platform/error.h"

namespace quorvel {

// How a provider whose historian may be down or busy for a while (a server
// archive) waits while it opens. Providers that never wait ignore it.
struct ConnectWait {
  // The longest wait, in seconds, for a server that does not answer or
  // takes no sessions yet; negative: the provider's own default.
  int seconds = -1;
  // False: a server that has no free connection slot for this session
  // fails Open at once with NoFreeSlotError, so that a caller that holds
  // other sessions to it can go on with those instead of waiting.
  bool for_free_slot = true;
};

// A historian that refused a session for want of a free connection slot.
// `historian` names it as the start of a log line ("PostgreSQL server HOST
// port PORT").
class NoFreeSlotError : public Error {
 public:
  NoFreeSlotError(const std::string& description, std::string historian)
      : Error(description), historian_(std::move(historian)) {}
  const std::string& historian() const noexcept { return historian_; }

 private:
  std::string historian_;
};

// What a provider is given to open a historian: the parsed connection
// string's Data Source, User Id and Password. The password is wiped from
// memory by the connection once Open has returned.
struct ConnectionTarget {
  std::string data_source;
  std::string user_id;
  std::string password;
  // Where the provider reports, while it opens, what the run logs as a WARN
  // line (a wait for a server that is starting up). May be empty.
  std::function<void(const std::string&)> warn = {};
  ConnectWait wait = {};
  // How long a wait for the historian's answer may go without a byte from
  // it before the session gives up; 0: as long as it takes. A provider
  // whose answers cannot stall (a file) ignores it.
  int answer_wait_seconds = 0;
  // The source description that tells how the historian's own tables hold
  // their history (a plant's tables read in place), as the settings name
  // it; empty: the historian is a Quorvel archive.
  std::string source = {};
};

// Reads a source description and checks it as far as it can without a
// historian (its keys, its layout, its time unit), as the backend of the
// server setting's scheme reads it; throws Error whose description a user
// acts on. Run before connecting.
using SourceCheck = std::function<void(const std::string& file, std::string_view server)>;

// One open session with a historian, behind a Connection.
class ProviderSession {
 public:
  virtual ~ProviderSession() = default;
  // Runs one query of the ihRawData dialect. Throws Error whose description
  // names the part of the query that is wrong, or the reason the historian
  // could not answer. The recordset must be closed or destroyed before the
  // session is.
  virtual std::unique_ptr<Recordset> Execute(std::string_view query) = 0;
  // Runs `query` as Execute does, told that `next` is the query the caller
  // will run once this one's recordset is done. A session may send `next`
  // ahead, so that the historian works on it while this one's rows are
  // read. A hint only: a caller that runs another query instead, or a
  // `next` that is malformed or fails, changes no answer and no error.
  virtual std::unique_ptr<Recordset> ExecuteThen(std::string_view query, std::string_view next) {
    static_cast<void>(next);
    return Execute(query);
  }
  // What the session found wrong in its setup that does not stop a run (a
  // password file the client library cannot use), as sentences for a dry
  // run to show. A real run does not ask. REQUIRES: the session is open.
  virtual std::vector<std::string> SetupWarnings() { return {}; }
  // What a dry run shows of the historian beyond its answers (a plant's
  // tables: their layout, how many tags, the time range of a few), as
  // lines of its report. A real run does not ask. REQUIRES: the session is
  // open.
  virtual std::vector<std::string> SetupReport() { return {}; }
  virtual void Close() = 0;
};

// Opens a session for a target, or throws Error with a description a user
// can act on (a missing file, a refused login, ...).
using ProviderOpener = std::function<std::unique_ptr<ProviderSession>(const ConnectionTarget&)>;

}  // namespace quorvel
