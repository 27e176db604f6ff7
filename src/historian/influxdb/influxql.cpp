/*
 * Turns names and text into pieces of an InfluxQL statement or of JSON, escaped so that no
 * character ends a piece early. Identifiers and strings share one routine and differ only in their
 * quote.
 */
#include "src/historian/influxdb/influxql.h"

namespace quorvel::influxdb {
namespace {

std::string Quoted(std::string_view text, char quote) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted += quote;
  for (const char c : text) {
    // Only the quote in use is escaped: in single quotes, it's becomes 'it\'s' and a double quote
    // stays as it is.
    if (c == '\\' || c == quote) {
      quoted += '\\';
      quoted += c;
    } else if (c == '\n') {
      quoted += "\\n";
    } else {
      quoted += c;
    }
  }
  quoted += quote;
  return quoted;
}

}  // namespace

std::string QuotedIdentifier(std::string_view name) { return Quoted(name, '"'); }

std::string QuotedString(std::string_view text) { return Quoted(text, '\''); }

std::string JsonString(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string json = "\"";
  for (const char c : text) {
    // Where char is signed, a UTF-8 byte would be negative and wrongly count as a control
    // character below.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      json += '\\';
      json += c;
    } else if (byte < 0x20) {
      json += "\\u00";
      json += kHex[byte >> 4];
      json += kHex[byte & 0xf];
    } else {
      json += c;
    }
  }
  json += '"';
  return json;
}

std::string MeasurementRef(std::string_view database, std::string_view retention_policy,
                           std::string_view measurement) {
  if (retention_policy.empty()) return QuotedIdentifier(measurement);
  return QuotedIdentifier(database) + "." + QuotedIdentifier(retention_policy) + "." +
         QuotedIdentifier(measurement);
}

}  // namespace quorvel::influxdb
