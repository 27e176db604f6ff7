#pragma once

#include <string>
#include <string_view>

namespace quorvel::influxdb {

// Where an InfluxDB server's samples are, as the settings' server names it:
//
//   influxdb://HOST[:PORT]/DATABASE[?rp=POLICY]       plain HTTP
//   influxdbs://HOST[:PORT]/DATABASE[?rp=POLICY][&sslrootcert=FILE]
//                                                      HTTPS, the certificate
//                                                      and host name checked
//
// The scheme in any case; HOST a name, an IPv4 address or an IPv6 address
// in brackets; PORT 8086 by default; DATABASE, POLICY and FILE
// percent-decoded. The login is the settings' userName and passWord, never
// part of the URI.
struct InfluxEndpoint {
  bool tls = false;
  std::string host;  // as written (an IPv6 address in its brackets)
  int port = 8086;
  std::string database;
  std::string retention_policy;  // empty: the database's default
  std::string root_certificate;  // empty: the system's roots
  // "InfluxDB server HOST port PORT", the start of its messages.
  std::string Name() const;
  // "http://HOST:PORT" or "https://HOST:PORT".
  std::string BaseUrl() const;
  // Whether the host is the loopback address (localhost, 127.0.0.0/8, ::1).
  bool OnLoopback() const;
};

inline constexpr std::string_view kInfluxScheme = "influxdb";
inline constexpr std::string_view kInfluxTlsScheme = "influxdbs";
inline constexpr int kDefaultInfluxPort = 8086;

// Parses `uri`; throws Error "the InfluxDB URI 'URI': WHAT" (the URI
// masked) for any other form.
InfluxEndpoint ParseInfluxUri(std::string_view uri);

// `text`, a part of `uri`, percent-decoded; a malformed escape is an Error
// naming `what`.
std::string PercentDecoded(std::string_view text, std::string_view what, std::string_view uri);

}  // namespace quorvel::influxdb
