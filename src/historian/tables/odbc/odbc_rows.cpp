/*
 * Turns the rows of a window statement into stored samples along two routes. BindWindowColumns
 * binds the time, and the value where its size is fixed, and ReadOdbcRow then takes those from the
 * buffers and the remaining columns from the statement in ascending order. RowBlock is the other
 * route: once Fits accepts a shape, Bind, Fetch and Read must run in that order, and Read touches
 * only what Fetch left in the arrays. On both, a NULL value becomes std::monostate, a boolean 0 or
 * 1, and a four-byte float a double. Texts are views, into the caller's strings or the block's own
 * storage.
 */
#include "src/historian/tables/odbc/odbc_rows.h"

#include <cstring>
#include <optional>

#include "src/platform/error.h"
#include "src/platform/odbc_api.h"

namespace quorvel::tables {

using odbc::OdbcStatement;

namespace {

// The class column comes first and the value right after it, so `column` moves by two whether or
// not a value is found. A class other than the four named here, such as SQLite's "null", ends as
// std::monostate. Texts and blobs are views into `text`, which must therefore stay unchanged while
// the sample is in use.
StoredValue ReadByClass(OdbcStatement& statement, int& column, std::string& text) {
  std::string kind;
  statement.GetText(column++, kind);
  const int value_column = column++;
  if (kind == "integer") {
    std::int64_t value = 0;
    if (statement.GetInt64(value_column, value)) return value;
  } else if (kind == "real") {
    double value = 0;
    if (statement.GetDouble(value_column, value)) return value;
  } else if (kind == "text") {
    if (statement.GetText(value_column, text)) return std::string_view(text);
  } else if (kind == "blob") {
    if (statement.GetBytes(value_column, text)) return StoredBlob{std::string_view(text)};
  }
  return std::monostate{};
}

// A getter that returns false breaks out of the switch to the std::monostate at the end, so an
// absent value never passes for a zero or an empty text.
StoredValue ReadByForm(OdbcStatement& statement, ColumnForm form, int column, std::string& text) {
  switch (form) {
    case ColumnForm::kFloat4: {
      float value = 0;
      if (statement.GetFloat(column, value)) return static_cast<double>(value);
      break;
    }
    case ColumnForm::kFloat8: {
      double value = 0;
      if (statement.GetDouble(column, value)) return value;
      break;
    }
    case ColumnForm::kInt2:
    case ColumnForm::kInt4:
    case ColumnForm::kInt8: {
      std::int64_t value = 0;
      if (statement.GetInt64(column, value)) return value;
      break;
    }
    case ColumnForm::kBool: {
      std::int64_t value = 0;
      if (statement.GetInt64(column, value)) return std::int64_t{value != 0 ? 1 : 0};
      break;
    }
    case ColumnForm::kText:
      if (statement.GetText(column, text)) return std::string_view(text);
      break;
    case ColumnForm::kInstant: {
      std::int64_t wall_us = 0;
      if (statement.GetTimestamp(column, wall_us)) return wall_us;
      break;
    }
    case ColumnForm::kLocal:
      // A local time leaves as its text inside a StoredBlob, which keeps it apart from the value
      // of a kText column.
      if (statement.GetText(column, text)) return StoredBlob{std::string_view(text)};
      break;
  }
  return std::monostate{};
}

StoredValue ReadValue(OdbcStatement& statement, ColumnForm form, bool by_class, int& column,
                      std::string& text) {
  if (by_class) return ReadByClass(statement, column, text);
  // The post-increment reads the present column and leaves `column` at the next unread one, as
  // ReadByClass does with its two.
  return ReadByForm(statement, form, column++, text);
}

// The value of a row with choices (RowShape::choices): the index of the
// column that holds it, then a column for each choice (two for one read by
// its class), read in their order, as drivers want them; `column` moves
// past them all.
StoredValue ReadChosenValue(const RowShape& shape, OdbcStatement& statement, int& column,
                            std::string& text, std::optional<ValueType>& type) {
  std::int64_t choice = -1;
  if (!statement.GetInt64(column++, choice)) choice = -1;
  // Choices count from zero. A NULL index has become -1 just above, so it is refused here together
  // with one past the last choice.
  if (choice < 0 || choice >= static_cast<std::int64_t>(shape.choices.size())) {
    throw Error("a window's row names no value column (" + std::to_string(choice) + ")");
  }
  StoredValue value;
  for (std::size_t i = 0; i < shape.choices.size(); ++i) {
    const RowShape::ValueChoice& candidate = shape.choices[i];
    // Skipped choices still count their columns. With three choices of which the second is read by
    // its class, the index is column 2, the choices take 3, 4 to 5, and 6: for choice 1 the first
    // skip gives 4, ReadValue leaves 6, the last skip gives 7, where the quality starts.
    if (i != static_cast<std::size_t>(choice)) {
      column += candidate.by_class ? 2 : 1;
      continue;
    }
    value = ReadValue(statement, candidate.form, candidate.by_class, column, text);
    type = candidate.type;
  }
  return value;
}

}  // namespace

namespace {

bool IsTimeStamp(ColumnForm form) {
  return form == ColumnForm::kInstant || form == ColumnForm::kLocal;
}

// The buffer a value of this form is bound to; nullopt for one read by
// its class or of no fixed size (a text).
std::optional<odbc::ColumnBuffer> ValueBuffer(const RowShape& shape) {
  // Such values span several columns or change type from row to row, so no single buffer fits
  // them.
  if (shape.value_by_class || !shape.choices.empty()) return std::nullopt;
  switch (shape.value) {
    case ColumnForm::kFloat4:
      return odbc::ColumnBuffer::kFloat;
    case ColumnForm::kFloat8:
      return odbc::ColumnBuffer::kDouble;
    case ColumnForm::kInt2:
    case ColumnForm::kInt4:
    case ColumnForm::kInt8:
    case ColumnForm::kBool:
      return odbc::ColumnBuffer::kInt64;
    case ColumnForm::kInstant:
      return odbc::ColumnBuffer::kTimestamp;
    case ColumnForm::kText:
    case ColumnForm::kLocal:
      break;
  }
  return std::nullopt;
}

// Reads the member that BindWindowColumns chose through ValueBuffer, so the two switches must
// agree on each form. Texts and local times never get here, since ValueBuffer gives them no buffer
// and bound.count stays at 1; the default is thus left to the integers.
StoredValue BoundValue(const RowShape& shape, const BoundColumns& bound) {
  if (bound.value_indicator == SQL_NULL_DATA) return std::monostate{};
  switch (shape.value) {
    case ColumnForm::kFloat4:
      return static_cast<double>(bound.value_float);
    case ColumnForm::kFloat8:
      return bound.value_double;
    case ColumnForm::kBool:
      return std::int64_t{bound.value_int != 0 ? 1 : 0};
    case ColumnForm::kInstant:
      return odbc::WallMicrosOf(bound.value_stamp);
    default:
      return bound.value_int;
  }
}

}  // namespace

namespace {

// Floats come as doubles (exactly): odbc-mariadb 3.1.15 steps through a
// bound array of floats by more than a float, past its end.
odbc::ColumnBuffer BufferOf(ColumnForm form) {
  switch (form) {
    case ColumnForm::kFloat4:
    case ColumnForm::kFloat8:
      return odbc::ColumnBuffer::kDouble;
    case ColumnForm::kInstant:
    case ColumnForm::kLocal:
      return odbc::ColumnBuffer::kTimestamp;
    case ColumnForm::kText:
      return odbc::ColumnBuffer::kText;
    default:
      return odbc::ColumnBuffer::kInt64;
  }
}

// The width is also the distance from one row to the next in a bound array. Doubles share the
// default with 64-bit integers, both being eight bytes wide.
std::size_t WidthOf(odbc::ColumnBuffer type) {
  switch (type) {
    case odbc::ColumnBuffer::kFloat:
      return sizeof(float);
    case odbc::ColumnBuffer::kTimestamp:
      return sizeof(odbc::TimestampBuffer);
    case odbc::ColumnBuffer::kText:
      return odbc::TextBufferBytes(RowBlock::kTextUnits);
    default:
      return sizeof(std::int64_t);
  }
}

// T must be the type the column was bound as, because the offset is taken from sizeof(T) and not
// from the column's width. The copy avoids reading a T through a pointer into a byte array.
template <typename T>
T Element(const std::vector<unsigned char>& data, std::size_t row) {
  T value;
  std::memcpy(&value, data.data() + row * sizeof(T), sizeof(T));
  return value;
}

}  // namespace

bool RowBlock::Fits(const RowShape& shape) {
  // A local time is no value type, so never a value column.
  return !shape.value_by_class && !shape.quality_by_class && shape.value != ColumnForm::kLocal &&
         shape.choices.empty();
}

RowBlock::Column RowBlock::Make(odbc::ColumnBuffer type) {
  Column column;
  column.type = type;
  column.width = WidthOf(type);
  // One flat array holds the whole block: for a 64-bit integer 8 * 512 = 4096 bytes, with row 3 at
  // offset 24.
  column.data.assign(column.width * kRows, 0);
  column.indicators.assign(kRows, 0);
  return column;
}

void RowBlock::Bind(OdbcStatement& statement, const RowShape& shape) {
  // Earlier bindings go first, since Make gives the columns fresh arrays and the driver keeps the
  // addresses it was handed. For the same reason the block must stay in place, with its vectors
  // unresized, while the statement fetches.
  statement.Unbind();
  time_ = Make(BufferOf(shape.time.form));
  value_ = Make(BufferOf(shape.value));
  statuses_.assign(kRows, 0);
  statement.BindColumnArray(1, time_.type, time_.data.data(),
                            static_cast<std::intptr_t>(time_.width), time_.indicators.data());
  statement.BindColumnArray(2, value_.type, value_.data.data(),
                            static_cast<std::intptr_t>(value_.width), value_.indicators.data());
  if (shape.has_quality) {
    quality_ = Make(BufferOf(shape.quality));
    statement.BindColumnArray(3, quality_.type, quality_.data.data(),
                              static_cast<std::intptr_t>(quality_.width),
                              quality_.indicators.data());
  }
  statement.SetRowArray(kRows, statuses_.data());
}

std::size_t RowBlock::Fetch(OdbcStatement& statement) {
  const std::size_t rows = statement.FetchRows();
  // Runs after the driver has filled the arrays. It overwrites the texts of the previous block,
  // which ends the life of views that Read gave out for it.
  Decode(time_, rows);
  Decode(value_, rows);
  Decode(quality_, rows);
  return rows;
}

// UTF-16 texts in UTF-8 (the bytes of the narrow calls are read in
// place). A text that filled its buffer (its NUL aside) may be cut: Value
// reports it, so it is left undecoded.
void RowBlock::Decode(Column& column, std::size_t rows) {
  if (!odbc::kWideCalls || column.type != odbc::ColumnBuffer::kText) return;
  column.texts.resize(rows);
  const auto room = static_cast<std::intptr_t>(odbc::TextBufferRoom(column.width));
  for (std::size_t row = 0; row < rows; ++row) {
    const std::intptr_t indicator = column.indicators[row];
    column.texts[row].clear();
    // Negative indicators cover NULL and a length the driver could not tell. Value makes the same
    // comparison with the room, so a row skipped here is never served as an empty text.
    if (indicator < 0 || indicator > room) continue;
    column.texts[row] = odbc::TextOfBuffer(column.data.data() + row * column.width,
                                           static_cast<std::size_t>(indicator));
  }
}

bool RowBlock::Value(const Column& column, ColumnForm form, std::size_t row, StoredValue& value) {
  const std::intptr_t indicator = column.indicators[row];
  if (indicator == SQL_NULL_DATA) {
    value = std::monostate{};
    return true;
  }
  switch (form) {
    case ColumnForm::kFloat4:
      // The column was bound as a double, so the value is narrowed to the nearest float and
      // widened again. If a driver delivers 0.1 with a double's precision, the result is still
      // 0.10000000149011612, the value a float read would give.
      value = static_cast<double>(static_cast<float>(Element<double>(column.data, row)));
      return true;
    case ColumnForm::kFloat8:
      value = Element<double>(column.data, row);
      return true;
    case ColumnForm::kBool:
      value = std::int64_t{Element<std::int64_t>(column.data, row) != 0 ? 1 : 0};
      return true;
    case ColumnForm::kInstant:
    case ColumnForm::kLocal:
      value = odbc::WallMicrosOf(Element<odbc::TimestampBuffer>(column.data, row));
      return true;
    case ColumnForm::kText:
      // The only case that can return false; a NULL text was already answered above, so it does
      // not count as cut.
      if (indicator < 0 ||
          static_cast<std::size_t>(indicator) > odbc::TextBufferRoom(column.width)) {
        return false;
      }
      if constexpr (odbc::kWideCalls) {
        value = std::string_view(column.texts[row]);
      } else {
        value =
            std::string_view(reinterpret_cast<const char*>(column.data.data()) + row * column.width,
                             static_cast<std::size_t>(indicator));
      }
      return true;
    default:
      value = Element<std::int64_t>(column.data, row);
      return true;
  }
}

bool RowBlock::Read(const RowShape& shape, std::size_t row, StoredSample& sample,
                    std::int64_t& count) const {
  StoredValue time;
  Value(time_, shape.time.form, row, time);
  // A NULL time holds no integer, and the count then falls back to 0.
  const std::int64_t* number = std::get_if<std::int64_t>(&time);
  count = number != nullptr ? *number : 0;
  sample.utc_us = shape.time.UtcOf(count);
  // On false the sample is only partly filled, its time already set, and the caller has to read
  // the row another way.
  if (!Value(value_, shape.value, row, sample.value)) return false;
  if (!shape.has_quality) {
    sample.quality = kGoodQuality;
    return true;
  }
  return Value(quality_, shape.quality, row, sample.quality);
}

void BindWindowColumns(OdbcStatement& statement, const RowShape& shape, BoundColumns& bound) {
  statement.Unbind();
  if (IsTimeStamp(shape.time.form)) {
    statement.BindColumn(1, odbc::ColumnBuffer::kTimestamp, &bound.time_stamp,
                         &bound.time_indicator);
  } else {
    statement.BindColumn(1, odbc::ColumnBuffer::kInt64, &bound.time_int, &bound.time_indicator);
  }
  bound.count = 1;
  const std::optional<odbc::ColumnBuffer> value = ValueBuffer(shape);
  if (!value) return;
  // The integer member is the default target and the tests below replace it for the other types.
  // The driver writes to these addresses at each fetch, so `bound` must outlive the binding and
  // not move.
  void* buffer = &bound.value_int;
  if (*value == odbc::ColumnBuffer::kDouble) buffer = &bound.value_double;
  if (*value == odbc::ColumnBuffer::kFloat) buffer = &bound.value_float;
  if (*value == odbc::ColumnBuffer::kTimestamp) buffer = &bound.value_stamp;
  statement.BindColumn(2, *value, buffer, &bound.value_indicator);
  bound.count = 2;
}

std::int64_t ReadOdbcRow(const RowShape& shape, OdbcStatement& statement, const BoundColumns& bound,
                         StoredSample& sample, std::string& text, std::string& quality_text) {
  std::int64_t count = 0;
  // A `bound` that was never filled has a count of 0, and the time is then fetched by a call
  // instead.
  if (bound.count >= 1) {
    if (bound.time_indicator != SQL_NULL_DATA) {
      count = IsTimeStamp(shape.time.form) ? odbc::WallMicrosOf(bound.time_stamp) : bound.time_int;
    }
  } else if (IsTimeStamp(shape.time.form)) {
    statement.GetTimestamp(1, count);
  } else {
    statement.GetInt64(1, count);
  }
  sample.utc_us = shape.time.UtcOf(count);
  // Column 1 was the time. From here `column` is the next unread column, and each branch must
  // leave it just past the value, or the quality would be read from the wrong place.
  int column = 2;
  if (!shape.choices.empty()) {
    sample.value = ReadChosenValue(shape, statement, column, text, sample.type);
  } else if (bound.count >= 2) {
    sample.value = BoundValue(shape, bound);
    ++column;
  } else {
    sample.value = ReadValue(statement, shape.value, shape.value_by_class, column, text);
  }
  if (shape.has_quality) {
    // The quality gets its own string because the sample may already hold a view into `text`,
    // which a second read into it would overwrite.
    sample.quality =
        ReadValue(statement, shape.quality, shape.quality_by_class, column, quality_text);
  } else {
    sample.quality = kGoodQuality;
  }
  return count;
}

}  // namespace quorvel::tables
