/*
 * Turns one JSON document of a query answer into a Chunk in a single forward pass with simdjson's
 * on-demand parser. Parse walks the results, ReadResult their series and ReadSeries the rows,
 * whose values CellOf appends to one flat cell list shared by all series of the chunk. Malformed
 * JSON and an unexpected shape both end as an Error, while an error text sent by the server is
 * stored in the chunk for the caller to check.
 */
#include "src/historian/influxdb/influx_chunk.h"

#include <simdjson.h>

#include <algorithm>

#include "src/platform/error.h"

namespace quorvel::influxdb {
namespace {

namespace od = simdjson::ondemand;

[[noreturn]] void NotTheApi(const std::string& what) {
  throw Error("the answer is not what the query API sends: " + what);
}

// A server's error text for a log line: line breaks and tabs as blanks.
std::string ErrorText(std::string_view text) {
  std::string line(text);
  std::replace_if(
      line.begin(), line.end(), [](char c) { return c == '\n' || c == '\r' || c == '\t'; }, ' ');
  return line;
}

Cell CellOf(od::value value) {
  Cell cell;
  switch (value.type()) {
    case od::json_type::null:
      break;
    case od::json_type::boolean:
      cell.kind = Cell::Kind::kBool;
      cell.integer = value.get_bool() ? 1 : 0;
      break;
    case od::json_type::string:
      cell.kind = Cell::Kind::kText;
      cell.text = value.get_string();
      break;
    case od::json_type::number:
      // 5 is a signed integer, 18446744073709551615 an unsigned one as it exceeds int64, and 5.0 a
      // real.
      switch (value.get_number_type()) {
        case od::number_type::signed_integer:
          cell.kind = Cell::Kind::kInteger;
          cell.integer = value.get_int64();
          break;
        case od::number_type::unsigned_integer:
          cell.kind = Cell::Kind::kUnsigned;
          cell.unsigned_integer = value.get_uint64();
          break;
        case od::number_type::floating_point_number:
          cell.kind = Cell::Kind::kReal;
          cell.real = value.get_double();
          break;
      }
      break;
    case od::json_type::array:
    case od::json_type::object:
      NotTheApi("a value that is an array or an object");
  }
  return cell;
}

void ReadSeries(od::object object, Chunk& chunk) {
  Series series;
  // Cells lie row by row from here: with first_cell 6 and two columns, row 2, column 1 (from 0) is
  // cell 6 + 2 * 2 + 1 = 11. The width checks below keep this sum valid.
  series.first_cell = chunk.cells.size();
  bool has_columns = false;
  for (auto member : object) {
    const std::string_view key = member.unescaped_key();
    if (key == "name") {
      series.name = std::string(std::string_view(member.value().get_string()));
    } else if (key == "columns") {
      for (auto column : member.value().get_array()) {
        series.columns.emplace_back(std::string_view(column.get_string()));
      }
      has_columns = true;
    } else if (key == "values") {
      // The parser only moves forward, so the columns must be known before the rows can be checked
      // against them.
      if (!has_columns) NotTheApi("a series' values before its columns");
      for (auto row : member.value().get_array()) {
        std::size_t width = 0;
        for (auto value : row.get_array()) {
          if (++width > series.columns.size()) NotTheApi("a row wider than its columns");
          chunk.cells.push_back(CellOf(value.value()));
        }
        if (width != series.columns.size()) NotTheApi("a row narrower than its columns");
        ++series.rows;
      }
    } else if (key == "partial") {
      if (member.value().get_bool()) chunk.partial = true;
    }
  }
  if (!has_columns) NotTheApi("a series without columns");
  chunk.series.push_back(std::move(series));
}

void ReadResult(od::object result, Chunk& chunk) {
  for (auto member : result) {
    const std::string_view key = member.unescaped_key();
    if (key == "series") {
      for (auto series : member.value().get_array()) ReadSeries(series.get_object(), chunk);
    } else if (key == "error") {
      // With several failed results, the last error text replaces the earlier ones.
      chunk.error = ErrorText(member.value().get_string());
    } else if (key == "partial") {
      if (member.value().get_bool()) chunk.partial = true;
    }
  }
}

}  // namespace

// Kept between calls so that the parser's memory and the buffer are reused from chunk to chunk.
struct ChunkParser::Impl {
  od::parser parser;
  std::string padded;
};

ChunkParser::ChunkParser() : impl_(std::make_unique<Impl>()) {}
// Defined here because unique_ptr needs the complete Impl to delete it.
ChunkParser::~ChunkParser() = default;

void ChunkParser::Parse(std::string_view document, Chunk& chunk) {
  chunk.series.clear();
  chunk.cells.clear();
  chunk.partial = false;
  chunk.error.clear();
  std::string& padded = impl_->padded;
  // simdjson may read up to SIMDJSON_PADDING bytes past the text, so that room is reserved before
  // the copy and the capacity is passed along to prove it.
  padded.reserve(document.size() + simdjson::SIMDJSON_PADDING);
  padded.assign(document);
  try {
    od::document doc = impl_->parser.iterate(padded.data(), padded.size(), padded.capacity());
    bool has_results = false;
    for (auto member : doc.get_object()) {
      const std::string_view key = member.unescaped_key();
      if (key == "results") {
        for (auto result : member.value().get_array()) ReadResult(result.get_object(), chunk);
        has_results = true;
      } else if (key == "error") {
        chunk.error = ErrorText(member.value().get_string());
        // A document with only an error is a valid answer, so {"error":"x"} passes and {} is
        // refused below.
        has_results = true;
      }
    }
    // A location left means text after the document's end.
    if (doc.current_location().error() != simdjson::OUT_OF_BOUNDS) {
      NotTheApi("text after the JSON document");
    }
    if (!has_results) NotTheApi("a document without results");
  } catch (const simdjson::simdjson_error& e) {
    NotTheApi(std::string(e.what()));
  }
}

// Empty means either that the body could not be parsed or that it holds no error; the caller
// cannot tell which.
std::string ErrorTextOf(std::string_view body) {
  try {
    ChunkParser parser;
    Chunk chunk;
    parser.Parse(body, chunk);
    return chunk.error;
  } catch (const Error&) {
    return "";
  }
}

}  // namespace quorvel::influxdb
