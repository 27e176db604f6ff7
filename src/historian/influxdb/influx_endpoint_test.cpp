#include "src/historian/influxdb/influx_endpoint.h"

#include <gtest/gtest.h>

#include "src/platform/testing/error_of.h"

namespace quorvel::influxdb {
namespace {

using test_support::ErrorOf;

TEST(InfluxEndpointTest, UrisGiveTheirServerDatabaseAndParameters) {
  const struct {
    const char* uri;
    bool tls;
    const char* host;
    int port;
    const char* database;
    const char* retention_policy;
    const char* root_certificate;
  } kCases[] = {
      {"influxdb://plant/history", false, "plant", 8086, "history", "", ""},
      {"InfluxDB://plant:9999/history", false, "plant", 9999, "history", "", ""},
      {"influxdbs://plant.example/history?rp=one_year", true, "plant.example", 8086, "history",
       "one_year", ""},
      {"influxdbs://[::1]:8087/h%2Fx?sslrootcert=%2Fetc%2Fca.pem&rp=a%26b", true, "[::1]", 8087,
       "h/x", "a&b", "/etc/ca.pem"},
      {"influxdb://10.0.0.5/my%20db?", false, "10.0.0.5", 8086, "my db", "", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.uri);
    const InfluxEndpoint endpoint = ParseInfluxUri(c.uri);
    EXPECT_EQ(endpoint.tls, c.tls);
    EXPECT_EQ(endpoint.host, c.host);
    EXPECT_EQ(endpoint.port, c.port);
    EXPECT_EQ(endpoint.database, c.database);
    EXPECT_EQ(endpoint.retention_policy, c.retention_policy);
    EXPECT_EQ(endpoint.root_certificate, c.root_certificate);
  }
}

TEST(InfluxEndpointTest, MalformedUrisSayWhatIsWrong) {
  const struct {
    const char* uri;
    const char* error;
  } kCases[] = {
      {"influxdb://plant", "it names no database: influxdb://HOST[:PORT]/DATABASE"},
      {"influxdb://plant/", "it names no database: influxdb://HOST[:PORT]/DATABASE"},
      {"influxdb:///history", "it names no host"},
      {"influxdb://plant:0/h", "the port '0' is not a number from 1 to 65535"},
      {"influxdb://plant:http/h", "the port 'http' is not a number from 1 to 65535"},
      {"influxdb://plant/a/b", "the path holds a '/': a database's name is written %2F there"},
      {"influxdb://plant/h?retention=x",
       "unknown parameter 'retention'; accepted: rp, sslrootcert"},
      {"influxdb://plant/h?sslrootcert=/ca.pem", "sslrootcert is for influxdbs:// (HTTPS) only"},
      {"influxdb://plant/h?rp=", "rp names no retention policy"},
      {"influxdb://plant/h%zz",
       "the database's name holds a '%' that is not followed by two hex "
       "digits"},
      {"influxdb://[::1/h", "the IPv6 address has no closing ']'"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(ErrorOf([&] { ParseInfluxUri(c.uri); }),
              "the InfluxDB URI '" + std::string(c.uri) + "': " + c.error);
  }
}

TEST(InfluxEndpointTest, ALoginInTheUriIsRefusedWithThePasswordMasked) {
  EXPECT_EQ(ErrorOf([] { ParseInfluxUri("influxdb://op:s3cret@plant/h"); }),
            "the InfluxDB URI 'influxdb://op:****@plant/h': a login is given as userName and "
            "passWord, not in the URI");
}

TEST(InfluxEndpointTest, OnlyTheLoopbackAddressIsLoopback) {
  const struct {
    const char* host;
    bool loopback;
  } kCases[] = {{"localhost", true}, {"LocalHost", true},    {"127.0.0.1", true},
                {"127.1.2.3", true}, {"[::1]", true},        {"127.0.0.1.example", false},
                {"127.0.0", false},  {"127.0.0.256", false}, {"plant", false},
                {"10.0.0.1", false}, {"[::2]", false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.host);
    InfluxEndpoint endpoint;
    endpoint.host = c.host;
    EXPECT_EQ(endpoint.OnLoopback(), c.loopback);
  }
}

}  // namespace
}  // namespace quorvel::influxdb
