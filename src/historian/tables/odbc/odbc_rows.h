#pragma once

// Reading a window statement's rows on an ODBC connection: the leading
// columns bound, or whole blocks of rows fetched into arrays, and a row
// read into a stored sample.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "src/historian/backend/sample_source.h"
#include "src/historian/odbc/odbc_connection.h"
#include "src/historian/tables/layouts/table_layout.h"

namespace quorvel::tables {

// The buffers of a window statement's leading columns of fixed size (the
// time, and the value when it is a number or an instant), bound so that a
// row is fetched without a call for each of them; the columns after them
// are read one by one.
struct BoundColumns {
  int count = 0;  // how many leading columns are bound
  std::int64_t time_int = 0;
  odbc::TimestampBuffer time_stamp{};
  std::intptr_t time_indicator = 0;
  std::int64_t value_int = 0;
  double value_double = 0;
  float value_float = 0;
  odbc::TimestampBuffer value_stamp{};
  std::intptr_t value_indicator = 0;
};

// Binds what BoundColumns holds of a statement of rows of `shape`.
void BindWindowColumns(odbc::OdbcStatement& statement, const RowShape& shape, BoundColumns& bound);

// A window statement's rows fetched kRows at a time into arrays bound to
// every column: for a shape with no column read by its values' classes,
// texts up to kTextUnits long (bytes, or UTF-16 units where the host's
// calls are wide; a longer one is reported, and its rows are read one by
// one).
class RowBlock {
 public:
  static constexpr std::size_t kRows = 512;
  static constexpr std::size_t kTextUnits = 512;

  static bool Fits(const RowShape& shape);
  // Binds the arrays of a statement of rows of `shape` (Fits).
  void Bind(odbc::OdbcStatement& statement, const RowShape& shape);
  // The next rows; 0 after the last.
  std::size_t Fetch(odbc::OdbcStatement& statement);
  // Row `row` of the block into `sample` (its texts valid until the next
  // Fetch), its time in the column's own count into `count`; false when a
  // text of it is longer than the block holds.
  bool Read(const RowShape& shape, std::size_t row, StoredSample& sample,
            std::int64_t& count) const;

 private:
  struct Column {
    odbc::ColumnBuffer type = odbc::ColumnBuffer::kInt64;
    std::size_t width = 0;
    std::vector<unsigned char> data;
    std::vector<std::intptr_t> indicators;
    // A text column's rows in UTF-8, made by Fetch from UTF-16.
    std::vector<std::string> texts;
  };
  static void Decode(Column& column, std::size_t rows);
  static Column Make(odbc::ColumnBuffer type);
  // A value of `form` in row `row` of `column`; false for a text cut.
  static bool Value(const Column& column, ColumnForm form, std::size_t row, StoredValue& value);

  Column time_;
  Column value_;
  Column quality_;
  std::vector<unsigned short> statuses_;
};

// Reads a window statement's row (time, value and, with SQLite, the
// value's class, then the quality and its class) into `sample`, the bound
// columns from `bound`; returns the time in the column's own count (see
// TimeColumn::UtcOf).
std::int64_t ReadOdbcRow(const RowShape& shape, odbc::OdbcStatement& statement,
                         const BoundColumns& bound, StoredSample& sample, std::string& text,
                         std::string& quality_text);

}  // namespace quorvel::tables
