/*
 * Runs one HTTP request at a time on a libcurl multi handle and hands out the answer line by line.
 * Query starts the transfer and pumps until the status can be judged; NextLine then cuts lines
 * from body_ and pumps again when no full line is left. Pump is where libcurl runs: it calls the
 * write callback, which appends to body_, and notes the transfer's end in done_ and result_. Query
 * resets this state, and Drop ends the request.
 */
#include "src/historian/influxdb/http_link.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>

#include "src/historian/influxdb/influx_chunk.h"
#include "src/text/secure_wipe.h"

namespace quorvel::influxdb {
namespace {

// The most a line of an answer may hold: a chunk of 10,000 points of long
// texts stays far below it; a server that sends more without a line's end
// is not answering as the API promises.
constexpr std::size_t kMaxLineBytes = 256 * 1024 * 1024;
// How long a connection may take to be made.
constexpr long kConnectTimeoutMs = 10'000;
// How long a wait for libcurl's sockets lasts before the stall is checked.
constexpr int kPollMs = 200;

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// libcurl takes a length of 0 to mean "use strlen", so an empty text must still end in a zero
// byte, as Query's std::string values do. "a b" becomes "a%20b".
std::string Escaped(CURL* easy, std::string_view text) {
  char* escaped = curl_easy_escape(easy, text.data(), static_cast<int>(text.size()));
  if (escaped == nullptr) throw Error("out of memory for an InfluxDB request");
  std::string result(escaped);
  curl_free(escaped);
  return result;
}

}  // namespace

struct HttpLink::Curl {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  char error[CURL_ERROR_SIZE] = {};
  // The easy handle must leave the multi handle before either is cleaned up. The null checks cover
  // a constructor that got only one of them.
  ~Curl() {
    if (easy != nullptr) {
      curl_multi_remove_handle(multi, easy);
      curl_easy_cleanup(easy);
    }
    if (multi != nullptr) curl_multi_cleanup(multi);
  }
};

struct CurlCallbacks {
  static size_t Write(char* data, size_t size, size_t count, void* user) {
    auto* link = static_cast<HttpLink*>(user);
    const std::size_t bytes = size * count;
    // The limit counts unread bytes only: with 1000 bytes held, 400 of them consumed, 500 new ones
    // make 1100. Returning 0 makes libcurl end the transfer with CURLE_WRITE_ERROR, which
    // ThrowTransferError explains.
    if (link->body_.size() - link->consumed_ + bytes > kMaxLineBytes) return 0;
    link->body_.append(data, bytes);
    link->last_byte_ = std::chrono::steady_clock::now();
    return bytes;
  }
};

HttpLink::HttpLink(InfluxEndpoint endpoint, std::string user, std::string password,
                   int answer_wait_seconds)
    : endpoint_(std::move(endpoint)),
      user_(std::move(user)),
      password_(std::move(password)),
      answer_wait_seconds_(answer_wait_seconds),
      curl_(std::make_unique<Curl>()) {
  InitCurlOnce();
  curl_->multi = curl_multi_init();
  curl_->easy = curl_easy_init();
  if (curl_->multi == nullptr || curl_->easy == nullptr) {
    throw Error(endpoint_.Name() + ": cannot start libcurl");
  }
  CURL* easy = curl_->easy;
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, curl_->error);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CurlCallbacks::Write);
  // libcurl keeps this pointer for the handle's life, so the object must not move; the class is
  // not copyable.
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, endpoint_.tls ? "https" : "http");
  // A redirect is not followed, so Query sees its 3xx status and throws.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  // "*" turns proxies off for every host, also those set in the environment.
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
  // No Accept-Encoding: the server's gzip of every chunk costs it more than
  // the bytes saved (bench/influxdb.sh: 3.4 times curl's time with it).
  if (endpoint_.tls) {
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!endpoint_.root_certificate.empty()) {
      curl_easy_setopt(easy, CURLOPT_CAINFO, endpoint_.root_certificate.c_str());
    }
  }
  if (!user_.empty() || !password_.empty()) {
    curl_easy_setopt(easy, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(easy, CURLOPT_USERNAME, user_.c_str());
    curl_easy_setopt(easy, CURLOPT_PASSWORD, password_.c_str());
  }
}

HttpLink::~HttpLink() {
  Drop();
  curl_.reset();
  SecureWipe(password_);
}

std::unique_ptr<HttpLink> HttpLink::Another() const {
  return std::make_unique<HttpLink>(endpoint_, user_, password_, answer_wait_seconds_);
}

void HttpLink::Query(const Params& params) {
  // libcurl refuses to add a handle that is still in a multi handle, so it is taken out first.
  Drop();
  std::string url = endpoint_.BaseUrl() + "/query?";
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (i != 0) url += '&';
    // Only the values are escaped; the names go into the URL as given.
    url += params[i].first + "=" + Escaped(curl_->easy, params[i].second);
  }
  curl_easy_setopt(curl_->easy, CURLOPT_URL, url.c_str());
  body_.clear();
  consumed_ = 0;
  done_ = false;
  result_ = CURLE_OK;
  curl_->error[0] = '\0';
  last_byte_ = std::chrono::steady_clock::now();
  if (curl_multi_add_handle(curl_->multi, curl_->easy) != CURLM_OK) {
    throw Error(endpoint_.Name() + ": cannot start a request");
  }
  active_ = true;
  // The first body byte comes after the headers, so the status is known once the loop ends; an
  // answer without a body ends it through done_.
  long status = 0;
  while (!done_ && body_.empty()) Pump();
  curl_easy_getinfo(curl_->easy, CURLINFO_RESPONSE_CODE, &status);
  if (done_ && result_ != CURLE_OK) ThrowTransferError(result_);
  if (status != 200) {
    // The body of an error is short: read it whole for its text.
    while (!done_) Pump();
    ThrowHttpStatus(status);
  }
}

bool HttpLink::NextLine(std::string_view& line) {
  if (!active_) return false;
  // Bytes already searched are not searched again. From "ab\ncd" the first call returns "ab"; the
  // next finds no line end, cuts the buffer to "cd" and goes on at offset 2, so when "e\n" arrives
  // it returns "cde".
  std::size_t searched = consumed_;
  for (;;) {
    const std::size_t end = body_.find('\n', searched);
    if (end != std::string::npos) {
      line = std::string_view(body_).substr(consumed_, end - consumed_);
      consumed_ = end + 1;
      return true;
    }
    searched = body_.size();
    // Complete lines are handed out before a transfer error is thrown. A last line without '\n'
    // still counts as a line; the call after it returns false.
    if (done_) {
      if (result_ != CURLE_OK) ThrowTransferError(result_);
      if (consumed_ == body_.size()) {
        Drop();
        return false;
      }
      line = std::string_view(body_).substr(consumed_);
      consumed_ = body_.size();
      return true;
    }
    // What was read is no longer needed.
    if (consumed_ > 0) {
      body_.erase(0, consumed_);
      searched -= consumed_;
      consumed_ = 0;
    }
    Pump();
  }
}

// Removing the handle before the transfer has ended closes its connection; after a finished one
// libcurl can keep it for the next request. body_ is left as it is until Query clears it.
void HttpLink::Drop() noexcept {
  if (!active_) return;
  curl_multi_remove_handle(curl_->multi, curl_->easy);
  active_ = false;
  done_ = true;
}

void HttpLink::Pump() {
  int running = 0;
  const std::size_t before = body_.size();
  if (curl_multi_perform(curl_->multi, &running) != CURLM_OK) {
    throw Error(endpoint_.Name() + ": libcurl failed");
  }
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(curl_->multi, &left)) {
    if (message->msg == CURLMSG_DONE) {
      done_ = true;
      result_ = message->data.result;
    }
  }
  // Progress returns at once. Otherwise the stall is checked before a sleep of at most kPollMs,
  // which socket activity cuts short, so a stall is noticed about 200 ms late at worst. Only body
  // bytes move last_byte_, not headers.
  if (done_ || body_.size() != before) return;
  // As the libpq client measures it: the real time since the last byte,
  // whatever clock the Env gives the rest.
  if (answer_wait_seconds_ > 0 &&
      std::chrono::steady_clock::now() - last_byte_ > std::chrono::seconds(answer_wait_seconds_)) {
    Drop();
    throw Error(endpoint_.Name() + ": no answer for " + std::to_string(answer_wait_seconds_) +
                " seconds");
  }
  curl_multi_poll(curl_->multi, nullptr, 0, kPollMs, nullptr);
}

void HttpLink::ThrowTransferError(int code) {
  const auto result = static_cast<CURLcode>(code);
  // The error buffer says more than the code's general text, but libcurl may leave it empty.
  std::string reason =
      curl_->error[0] != '\0' ? std::string(curl_->error) : std::string(curl_easy_strerror(result));
  Drop();
  if (result == CURLE_WRITE_ERROR) {
    throw Error(endpoint_.Name() + ": an answer line of more than " +
                std::to_string(kMaxLineBytes / (1024 * 1024)) +
                " MiB, not what the query API sends");
  }
  if (result == CURLE_COULDNT_CONNECT || result == CURLE_COULDNT_RESOLVE_HOST ||
      result == CURLE_OPERATION_TIMEDOUT) {
    // A timeout counts as ConnectFailed only if libcurl reports no peer port; with a port it
    // becomes the plain Error below. A refused connection or an unresolved name is ConnectFailed
    // either way.
    const bool connected = [&] {
      long port = 0;
      return curl_easy_getinfo(curl_->easy, CURLINFO_PRIMARY_PORT, &port) == CURLE_OK &&
             port != 0 && result != CURLE_COULDNT_CONNECT && result != CURLE_COULDNT_RESOLVE_HOST;
    }();
    if (!connected) throw ConnectFailed(endpoint_.Name() + ": " + reason);
  }
  throw Error(endpoint_.Name() + ": the connection failed: " + reason);
}

std::string HttpLink::ErrorTextOfBody() const {
  std::string text = ErrorTextOf(body_);
  if (text.empty()) {
    // A body that is not the API's JSON, such as a proxy's HTML page, is cut to 200 bytes and put
    // on one line.
    text = body_.substr(0, 200);
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::replace(text.begin(), text.end(), '\r', ' ');
  }
  return text;
}

void HttpLink::ThrowHttpStatus(long status) {
  const std::string text = ErrorTextOfBody();
  Drop();
  if (status == 401 && !user_.empty()) {
    throw Error("login refused for user '" + user_ + "' (" + endpoint_.Name() + ")");
  }
  // An empty 503 answer gives "HTTP status 503".
  std::string what = text.empty() ? "HTTP status " + std::to_string(status) : text;
  if (status == 401) what += " (give userName and passWord)";
  throw Error(endpoint_.Name() + ": " + what);
}

}  // namespace quorvel::influxdb
