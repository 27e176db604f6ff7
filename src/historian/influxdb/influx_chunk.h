#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::influxdb {

// One answer of /query, or one chunk of a chunked answer: a JSON document
//
//   {"results":[{"statement_id":0,"series":[{"name":"m","columns":[...],
//     "values":[[...],...],"partial":true}],"partial":true}]}
//
// or {"error":"..."} (the request failed) or a result with an "error"
// (its statement failed).

// One value of a series: what JSON gives, numbers as they are written.
struct Cell {
  enum class Kind { kNull, kInteger, kUnsigned, kReal, kBool, kText };
  Kind kind = Kind::kNull;
  std::int64_t integer = 0;  // kInteger, kBool (0 or 1)
  std::uint64_t unsigned_integer = 0;
  double real = 0;
  std::string_view text;  // kText; valid until the parser parses again
};

struct Series {
  std::string name;
  std::vector<std::string> columns;
  std::size_t first_cell = 0;  // its rows in Chunk::cells, row after row
  std::size_t rows = 0;
};

struct Chunk {
  std::vector<Series> series;
  std::vector<Cell> cells;
  // More chunks of the statement follow.
  bool partial = false;
  // The server's error text of the request or of its statement; "" for none.
  std::string error;
  const Cell& At(const Series& series, std::size_t row, std::size_t column) const {
    return cells[series.first_cell + row * series.columns.size() + column];
  }
};

// Parses the documents of one answer, one at a time, reusing its buffers.
class ChunkParser {
 public:
  ChunkParser();
  ~ChunkParser();
  ChunkParser(const ChunkParser&) = delete;
  ChunkParser& operator=(const ChunkParser&) = delete;

  // Parses `document` into `chunk` (cleared first). A document that is not
  // of the form above (not JSON, a row of another width than its columns,
  // a series without columns) throws Error "the answer is not what the
  // query API sends: WHAT".
  void Parse(std::string_view document, Chunk& chunk);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The text of the "error" member of a JSON object `body`; "" when it is no
// such object.
std::string ErrorTextOf(std::string_view body);

}  // namespace quorvel::influxdb
