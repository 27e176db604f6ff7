#include "src/historian/influxdb/influx_chunk.h"

#include <gtest/gtest.h>

#include "src/platform/testing/error_of.h"

namespace quorvel::influxdb {
namespace {

using test_support::ErrorOf;

TEST(InfluxChunkTest, AChunkGivesItsSeriesCellsAsWrittenAndWhetherMoreFollow) {
  ChunkParser parser;
  Chunk chunk;
  parser.Parse(
      R"({"results":[{"statement_id":0,"series":[{"name":"process","columns":["time","value",)"
      R"("quality"],"values":[[1518566400000000123,1.5,"Good"],[-5,null,"a\"b\u00e9"],)"
      R"([7,18446744073709551615,true],[8,3,false]],"partial":true}],"partial":true}]})",
      chunk);
  ASSERT_EQ(chunk.series.size(), 1U);
  const Series& series = chunk.series[0];
  EXPECT_EQ(series.name, "process");
  EXPECT_EQ(series.columns, (std::vector<std::string>{"time", "value", "quality"}));
  ASSERT_EQ(series.rows, 4U);
  EXPECT_TRUE(chunk.partial);
  EXPECT_EQ(chunk.At(series, 0, 0).integer, 1518566400000000123);
  EXPECT_EQ(chunk.At(series, 0, 1).kind, Cell::Kind::kReal);
  EXPECT_EQ(chunk.At(series, 0, 1).real, 1.5);
  EXPECT_EQ(chunk.At(series, 1, 0).integer, -5);
  EXPECT_EQ(chunk.At(series, 1, 1).kind, Cell::Kind::kNull);
  EXPECT_EQ(chunk.At(series, 1, 2).text, "a\"b\xc3\xa9");
  EXPECT_EQ(chunk.At(series, 2, 1).kind, Cell::Kind::kUnsigned);
  EXPECT_EQ(chunk.At(series, 2, 1).unsigned_integer, 18446744073709551615U);
  EXPECT_EQ(chunk.At(series, 2, 2).kind, Cell::Kind::kBool);
  EXPECT_EQ(chunk.At(series, 2, 2).integer, 1);
  EXPECT_EQ(chunk.At(series, 3, 1).kind, Cell::Kind::kInteger);
  EXPECT_EQ(chunk.At(series, 3, 2).integer, 0);

  parser.Parse(R"({"results":[{"statement_id":0}]})", chunk);
  EXPECT_TRUE(chunk.series.empty());
  EXPECT_FALSE(chunk.partial);
}

TEST(InfluxChunkTest, ErrorsOfTheRequestAndOfTheStatementAreTaken) {
  ChunkParser parser;
  Chunk chunk;
  parser.Parse(R"({"results":[{"statement_id":0,"error":"database not found: x"}]})", chunk);
  EXPECT_EQ(chunk.error, "database not found: x");
  parser.Parse(R"({"error":"error parsing query: found SELEC"})", chunk);
  EXPECT_EQ(chunk.error, "error parsing query: found SELEC");
  EXPECT_EQ(ErrorTextOf(R"({"error":"authorization failed"})"), "authorization failed");
  EXPECT_EQ(ErrorTextOf(R"({"error":"two\nlines\r\n\tand a tab"})"), "two lines   and a tab");
  EXPECT_EQ(ErrorTextOf("<html>Bad Gateway</html>"), "");
}

TEST(InfluxChunkTest, DocumentsThatAreNotTheApisAreRefused) {
  const struct {
    const char* document;
    const char* what;
  } kCases[] = {
      // The JSON library's own words (after the prefix) are not pinned.
      {"", ""},
      {"<html>", ""},
      {R"({"results":[]} x)", ""},
      {R"({"results":[]}{"results":[]})", ""},
      {R"({"other":1})", "a document without results"},
      {R"({"results":[{"series":[{"values":[[1,2]]}]}]})", "a series' values before its columns"},
      {R"({"results":[{"series":[{"name":"m"}]}]})", "a series without columns"},
      {R"({"results":[{"series":[{"columns":["time","value"],"values":[[1,2,3]]}]}]})",
       "a row wider than its columns"},
      {R"({"results":[{"series":[{"columns":["time","value"],"values":[[1]]}]}]})",
       "a row narrower than its columns"},
      {R"({"results":[{"series":[{"columns":["time","value"],"values":[[1,[2]]]}]}]})",
       "a value that is an array or an object"},
      {R"({"results":[{"series":[{"columns":["time","value"],"values":[[1,2]]]})", ""},
      {R"({"results":7})", ""},
      {R"({"results":[{"series":[{"columns":["time","value"],"values":[[1,1e99999]]}]}]})", ""},
  };
  ChunkParser parser;
  Chunk chunk;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.document);
    const std::string error = ErrorOf([&] { parser.Parse(c.document, chunk); });
    EXPECT_EQ(error.rfind("the answer is not what the query API sends: ", 0), 0U) << error;
    if (*c.what != '\0') {
      EXPECT_EQ(error, "the answer is not what the query API sends: " + std::string(c.what));
    }
  }
}

}  // namespace
}  // namespace quorvel::influxdb
