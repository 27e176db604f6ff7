#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel::influxdb {

// Names and values written into InfluxQL. InfluxQL reads a double-quoted
// identifier and a single-quoted string with backslash escapes (\\, \",
// \', \n); every other character stands for itself. Names never reach a
// statement any other way; tag names and times go as bound parameters
// (the `params` of /query, which InfluxDB 1.x takes in WHERE, 1.6
// included), or, to a server that does not bind them, as a quoted string
// and integer literals.

// `name` as a double-quoted identifier: "a\"b".
std::string QuotedIdentifier(std::string_view name);
// `text` as a single-quoted string literal: 'it\'s'.
std::string QuotedString(std::string_view text);
// `text` as a JSON string (the params of /query): "a\"b\u0001".
std::string JsonString(std::string_view text);

// A measurement as a statement names it: "db"."rp"."m" with a retention
// policy, else "m" (the database's default policy, the database the
// request's db parameter names).
std::string MeasurementRef(std::string_view database, std::string_view retention_policy,
                           std::string_view measurement);

}  // namespace quorvel::influxdb
