#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/historian/influxdb/influx_endpoint.h"
#include "src/platform/error.h"

namespace quorvel::influxdb {

// One HTTP connection to an InfluxDB server's query API (libcurl), kept
// open from one request to the next. An answer is read as it arrives, a
// line at a time (the chunks of a chunked /query answer are one JSON
// document a line), so that it holds at most one line and what came with
// it in memory.
//
// Every failure is an Error that starts with the server's name
// ("InfluxDB server HOST port PORT: ..."), on one line: one the server
// sends as an HTTP error with its JSON `error` text; a refused login (401)
// as "login refused for user 'NAME' (InfluxDB server HOST port PORT)"; a
// wait of more than `answer_wait_seconds` (0: none) for the next byte as
// "no answer for N seconds". The login goes in an Authorization header
// (HTTP Basic) and is in no message. The password is wiped when the link
// goes.
class HttpLink {
 public:
  using Params = std::vector<std::pair<std::string, std::string>>;

  // Nothing is sent yet.
  HttpLink(InfluxEndpoint endpoint, std::string user, std::string password,
           int answer_wait_seconds);
  ~HttpLink();
  HttpLink(const HttpLink&) = delete;
  HttpLink& operator=(const HttpLink&) = delete;

  // Sends GET /query with `params` (URL-encoded) and reads until the
  // answer's status is known. A status other than 200 reads the (short)
  // body and throws. A connection that cannot be made throws
  // ConnectFailed. REQUIRES: no answer is being read.
  void Query(const Params& params);
  // The next line of the answer, without its '\n'; false after the last.
  // The view stays valid until the next call. Throws Error.
  bool NextLine(std::string_view& line);
  // Drops the rest of the answer (its connection is closed). Safe to call
  // when none is being read.
  void Drop() noexcept;

  // A link of its own to the same server with the same login.
  std::unique_ptr<HttpLink> Another() const;

  const InfluxEndpoint& endpoint() const { return endpoint_; }
  const std::string& user() const { return user_; }

 private:
  struct Curl;
  // Lets libcurl work until more of the body, its end or the status is in.
  void Pump();
  [[noreturn]] void ThrowTransferError(int code);
  void ThrowHttpStatus(long status);
  std::string ErrorTextOfBody() const;

  InfluxEndpoint endpoint_;
  std::string user_;
  std::string password_;
  int answer_wait_seconds_;
  std::unique_ptr<Curl> curl_;
  std::string body_;
  std::size_t consumed_ = 0;
  bool active_ = false;
  bool done_ = false;
  int result_ = 0;
  std::chrono::steady_clock::time_point last_byte_;
  friend struct CurlCallbacks;
};

// A connection that could not be made at all (refused, no route, a name
// that does not resolve now): a server that is not up yet, which a
// connectWait waits for.
class ConnectFailed : public Error {
 public:
  using Error::Error;
};

}  // namespace quorvel::influxdb
