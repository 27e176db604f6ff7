#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "src/historian/backend/archive_format.h"
#include "src/historian/backend/archive_store.h"

namespace quorvel {

// The two forms of import file, told apart by their first line.
enum class ImportForm {
  kExport,  // Quorvel's export file: "tagName, TimeStamp, Value, Quality"
  kPlain,   // tag,time,value[,quality] with ISO 8601 times
};

// What the header line of an import file says.
struct ImportHeader {
  ImportForm form = ImportForm::kExport;
  bool has_quality = true;  // plain form only: whether the quality column is there
};

// Reads the first line of an import file (its line end removed; a UTF-8
// byte order mark is allowed). Names are matched without regard to blanks
// around them; the export header is separated by commas and spelt as
// Quorvel writes it, the plain one is separated by `delimiter` and matched
// without regard to case. Throws Error saying which headers are accepted
// when it is neither form's header, and naming --delimiter when the line is
// a header separated otherwise.
ImportHeader ParseImportHeader(std::string_view line, char delimiter = ',');

// How messages name a delimiter: "commas", "tabs", "';'".
std::string DelimiterName(char delimiter);
// How --delimiter is given for it: "tab", "';'".
std::string DelimiterOption(char delimiter);

// A value field as written in an import file, before it is matched to the
// tag's type. Views point into the line (or into the parser's buffers).
struct FieldValue {
  enum class Kind {
    kNumber,    // export form: a number
    kText,      // export form: text in double quotes; `text` is without them
    kBool,      // export form: #TRUE# or #FALSE#
    kNull,      // export form: #NULL#
    kDateTime,  // export form: #...#, `time_us` holds it in shown time
    kError,     // export form: #ERROR n#
    kEmpty,     // export form: nothing between the commas
    kPlain,     // plain form: the field's text, read by the tag's type
  };
  // The field as written (for kText without its quotes).
  Kind kind = Kind::kEmpty;
  std::string_view text;
  bool boolean = false;
  std::int64_t time_us = 0;
  double real = 0;      // kNumber: the number
  bool quoted = false;  // plain form: the field was in double quotes
};

// One sample line of an import file. Times are microseconds since 1970:
// shown times (the date and time as written, as if UTC) for the caller to
// place, or UTC where the file gave a zone.
struct ImportLine {
  std::string_view tag;
  std::int64_t time_us = 0;
  bool shown_time = true;  // false: `time_us` is UTC (a plain time with a zone)
  FieldValue value;
  StoredQuality quality = kGoodQuality;
};

// Parses a sample line of an export file (line end removed). Its times
// (of the row, and of a date-time value) are shown times. Text fields are not escaped in these
// files, so the line is read from both ends: the tag name up to the first `","` that is followed by
// a well-formed time stamp, the quality from the end (a number, or text in quotes that holds no
// `,"`), and the value is what lies between. Throws Error saying what is wrong with the line.
ImportLine ParseExportLine(std::string_view line);

// Splits sample lines of the plain form: fields separated by the
// delimiter, each optionally in double quotes (a doubled quote inside
// stands for one); blanks around unquoted fields are dropped.
class PlainLineParser {
 public:
  explicit PlainLineParser(const ImportHeader& header, char delimiter = ',')
      : has_quality_(header.has_quality), delimiter_(delimiter) {}

  // The result's views point into `line` or into this parser, and stay
  // valid until the next call. Throws Error saying what is wrong.
  ImportLine Parse(std::string_view line);

 private:
  // Splits the line into at most four fields; returns how many it has.
  std::size_t Split(std::string_view line, std::array<std::string_view, 4>& fields,
                    std::array<bool, 4>& quoted);
  // Reads the quoted field that starts at `at` into unquoted_[index] and
  // moves `at` to the delimiter after it (or the end).
  std::string_view Unquote(std::string_view line, std::size_t& at, std::size_t index);
  // The first position from `at` that is not a blank (a tab delimiter is
  // not one).
  std::size_t SkipBlanks(std::string_view line, std::size_t at) const;

  bool has_quality_;
  char delimiter_;
  std::array<std::string, 4> unquoted_;
};

// How the values of a file are read, beyond what its form fixes.
struct ValueReading {
  // Plain form: numbers have a comma as decimal separator (and no period).
  bool decimal_comma = false;
  // Turns the shown time of a date-time value (every one of an export
  // file, and a plain one without a zone) into UTC, given the value as
  // written for messages; throws Error saying why it cannot. Empty: shown
  // time is UTC.
  std::function<std::int64_t(std::int64_t shown_us, const std::string& written)> shown_to_utc;

  std::int64_t ValueToUtc(std::int64_t shown_us, const std::string& written) const;
};

// The value a field gives a tag of the given type, for storing: an empty
// value (unquoted, in the plain form) and #NULL# (unquoted) store NULL.
// Throws Error saying why the value does not fit the type (without naming
// the file or the line; the caller adds those).
StoredValue ConvertValue(const FieldValue& value, ValueType type, const ValueReading& reading = {});

}  // namespace quorvel
