#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "historian/recordset.h"

namespace quorvel {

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
  // How long a wait for the historian's answer may go without a byte from
  // it before the session gives up; 0: as long as it takes. A provider
  // whose answers cannot stall (a file) ignores it.
  int answer_wait_seconds = 0;
};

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
  virtual void Close() = 0;
};

// Opens a session for a target, or throws Error with a description a user
// can act on (a missing file, a refused login, ...).
using ProviderOpener = std::function<std::unique_ptr<ProviderSession>(const ConnectionTarget&)>;

}  // namespace quorvel
