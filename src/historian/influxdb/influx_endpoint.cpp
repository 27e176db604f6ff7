#include "src/historian/influxdb/influx_endpoint.h"

#include <charconv>
#include <optional>

#include "src/historian/data_source_mask.h"
#include "src/platform/error.h"
#include "src/text/ascii_case.h"

namespace quorvel::influxdb {
namespace {

[[noreturn]] void Refuse(std::string_view uri, const std::string& what) {
  throw Error("the InfluxDB URI '" + MaskDataSource(uri) + "': " + what);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int ParsePort(std::string_view text, std::string_view uri) {
  int port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || port < 1 ||
      port > 65535) {
    Refuse(uri, "the port '" + std::string(text) + "' is not a number from 1 to 65535");
  }
  return port;
}

// Splits "HOST[:PORT]" into the endpoint.
void ParseAuthority(std::string_view authority, std::string_view uri, InfluxEndpoint& endpoint) {
  if (authority.find('@') != std::string_view::npos) {
    Refuse(uri, "a login is given as userName and passWord, not in the URI");
  }
  std::string_view host = authority;
  std::optional<std::string_view> port;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) Refuse(uri, "the IPv6 address has no closing ']'");
    host = authority.substr(0, close + 1);
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':')
        Refuse(uri, "text after the IPv6 address: '" + std::string(rest) + "'");
      port = rest.substr(1);
    }
  } else if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty() || host == "[]") Refuse(uri, "it names no host");
  endpoint.host = std::string(host);
  if (port) endpoint.port = ParsePort(*port, uri);
}

void ParseQuery(std::string_view query, std::string_view uri, InfluxEndpoint& endpoint) {
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    const std::size_t equals = pair.find('=');
    const std::string key = PercentDecoded(pair.substr(0, equals), "a parameter's name", uri);
    const std::string value = equals == std::string_view::npos
                                  ? std::string()
                                  : PercentDecoded(pair.substr(equals + 1), key, uri);
    if (key == "rp") {
      if (value.empty()) Refuse(uri, "rp names no retention policy");
      endpoint.retention_policy = value;
    } else if (key == "sslrootcert") {
      if (!endpoint.tls) Refuse(uri, "sslrootcert is for influxdbs:// (HTTPS) only");
      if (value.empty()) Refuse(uri, "sslrootcert names no file");
      endpoint.root_certificate = value;
    } else {
      Refuse(uri, "unknown parameter '" + key + "'; accepted: rp, sslrootcert");
    }
  }
}

}  // namespace

std::string PercentDecoded(std::string_view text, std::string_view what, std::string_view uri) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded += text[i];
      continue;
    }
    const int high = i + 2 < text.size() ? HexDigit(text[i + 1]) : -1;
    const int low = i + 2 < text.size() ? HexDigit(text[i + 2]) : -1;
    if (high < 0 || low < 0) {
      Refuse(uri, std::string(what) + " holds a '%' that is not followed by two hex digits");
    }
    decoded += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return decoded;
}

std::string InfluxEndpoint::Name() const {
  return "InfluxDB server " + host + " port " + std::to_string(port);
}

std::string InfluxEndpoint::BaseUrl() const {
  return std::string(tls ? "https://" : "http://") + host + ":" + std::to_string(port);
}

bool InfluxEndpoint::OnLoopback() const {
  if (EqualsIgnoringAsciiCase(host, "localhost") || host == "[::1]") return true;
  // 127.0.0.0/8, written as four numbers.
  if (host.rfind("127.", 0) != 0) return false;
  int parts = 0;
  std::string_view rest(host);
  while (!rest.empty()) {
    const std::size_t dot = rest.find('.');
    const std::string_view part = rest.substr(0, dot);
    int value = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (part.empty() || error != std::errc() || end != part.data() + part.size() || value > 255) {
      return false;
    }
    ++parts;
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return parts == 4;
}

InfluxEndpoint ParseInfluxUri(std::string_view uri) {
  InfluxEndpoint endpoint;
  const std::size_t separator = uri.find("://");
  if (separator == std::string_view::npos) Refuse(uri, "not of the form influxdb://HOST/DATABASE");
  const std::string_view scheme = uri.substr(0, separator);
  if (EqualsIgnoringAsciiCase(scheme, kInfluxTlsScheme)) {
    endpoint.tls = true;
  } else if (!EqualsIgnoringAsciiCase(scheme, kInfluxScheme)) {
    Refuse(uri, "the scheme is neither influxdb nor influxdbs");
  }
  std::string_view rest = uri.substr(separator + 3);
  const std::size_t slash = rest.find_first_of("/?#");
  ParseAuthority(rest.substr(0, slash), uri, endpoint);
  if (slash == std::string_view::npos || rest[slash] != '/') {
    Refuse(uri, "it names no database: influxdb://HOST[:PORT]/DATABASE");
  }
  rest.remove_prefix(slash + 1);
  if (rest.find('#') != std::string_view::npos) Refuse(uri, "a '#' fragment has no meaning here");
  const std::size_t question = rest.find('?');
  const std::string_view path = rest.substr(0, question);
  if (path.find('/') != std::string_view::npos) {
    Refuse(uri, "the path holds a '/': a database's name is written %2F there");
  }
  endpoint.database = PercentDecoded(path, "the database's name", uri);
  if (endpoint.database.empty())
    Refuse(uri, "it names no database: influxdb://HOST[:PORT]/DATABASE");
  if (question != std::string_view::npos) ParseQuery(rest.substr(question + 1), uri, endpoint);
  return endpoint;
}

}  // namespace quorvel::influxdb
