/*
 * Pins the exact text the quoting functions write, with no server involved: one table runs each
 * input through all three writers, and a second test covers how a measurement is qualified.
 */
#include "src/historian/influxdb/influxql.h"

#include <gtest/gtest.h>

namespace quorvel::influxdb {
namespace {

// What each writes for names a plant may use; the server's reading of
// them is checked against influxd (influx_source_test.cpp).
TEST(InfluxQlTest, NamesAreQuotedWithInfluxQlsEscapesAndParamsAsJson) {
  const struct {
    const char* text;
    const char* identifier;
    const char* string;
    const char* json;
  } kCases[] = {
      {"value", R"("value")", "'value'", R"("value")"},
      {R"(a"b)", R"("a\"b")", R"('a"b')", R"("a\"b")"},
      {"it's", R"("it's")", R"('it\'s')", R"("it's")"},
      {R"(C:\plant\)", R"("C:\\plant\\")", R"('C:\\plant\\')", R"("C:\\plant\\")"},
      {"a\nb", R"("a\nb")", R"('a\nb')", R"("a\u000ab")"},
      {"x; DROP DATABASE d", R"("x; DROP DATABASE d")", "'x; DROP DATABASE d'",
       R"("x; DROP DATABASE d")"},
      {"/^.*$/ =~", R"("/^.*$/ =~")", "'/^.*$/ =~'", R"("/^.*$/ =~")"},
      {"\t\x01", "\"\t\x01\"", "'\t\x01'", R"("\u0009\u0001")"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(QuotedIdentifier(c.text), c.identifier);
    EXPECT_EQ(QuotedString(c.text), c.string);
    EXPECT_EQ(JsonString(c.text), c.json);
  }
}

TEST(InfluxQlTest, AMeasurementIsQualifiedOnlyWithARetentionPolicy) {
  // Without a policy the database is dropped too; with one, each part is quoted by itself and the
  // dots stay outside the quotes.
  EXPECT_EQ(MeasurementRef("plant", "", "process"), R"("process")");
  EXPECT_EQ(MeasurementRef("plant", "one year", "pro\"cess"), R"("plant"."one year"."pro\"cess")");
}

}  // namespace
}  // namespace quorvel::influxdb
