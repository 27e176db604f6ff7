/*
 * Turns the text lines of an import, either an export file or a plain comma-separated one, into a
 * tag, a UTC time, a value and a quality. ParseImportHeader looks at the first line and names the
 * form, which decides whether the later lines belong to ParseExportLine or to PlainLineParser.
 * Neither parser knows the type of the tag, so they hand on a FieldValue that notes how the value
 * was written, and ConvertValue later fits it to the tag's ValueType. Text that does not fit is
 * refused by throwing Error with a message that quotes it or says what is expected.
 */
#include "tools/archive/import_line.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "platform/error.h"
#include "tools/archive/utc_time.h"

namespace quorvel {
namespace {

// Compared byte for byte, with its case and blanks, unlike the names of a plain header.
constexpr std::string_view kExportHeader = "tagName, TimeStamp, Value, Quality";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::size_t kTimeStampLength = 19;  // yyyy-MM-dd HH:mm:ss

std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// Changes ASCII letters only, whatever the locale, so the bytes of a UTF-8 character stay as they
// are.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Empty text is refused and so is a sign, which from_chars alone would let through as a minus.
bool IsDigits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The caller must have checked that both characters exist and are digits: "07" gives 0 * 10 + 7 =
// 7.
int TwoDigits(std::string_view text, std::size_t at) {
  return (text[at] - '0') * 10 + (text[at + 1] - '0');
}

// "yyyy-mm-dd" at the start of the text; false when malformed or no date.
bool ReadDate(std::string_view text, CivilTime& f) {
  // The length is tested first, so the fixed positions after it exist. Text beyond the ten
  // characters is not looked at; a caller that wants nothing there checks the length itself.
  if (text.size() < 10 || text[4] != '-' || text[7] != '-' || !IsDigits(text.substr(0, 4)) ||
      !IsDigits(text.substr(5, 2)) || !IsDigits(text.substr(8, 2))) {
    return false;
  }
  f.year = TwoDigits(text, 0) * 100 + TwoDigits(text, 2);
  f.month = TwoDigits(text, 5);
  f.day = TwoDigits(text, 8);
  // The fields are already written when this fails, so f means nothing after a false result.
  return IsValidDate(f.year, f.month, f.day);
}

// "hh:mm:ss" at the start of the text.
bool ReadClock(std::string_view text, CivilTime& f) {
  if (text.size() < 8 || text[2] != ':' || text[5] != ':' || !IsDigits(text.substr(0, 2)) ||
      !IsDigits(text.substr(3, 2)) || !IsDigits(text.substr(6, 2))) {
    return false;
  }
  f.hour = TwoDigits(text, 0);
  f.minute = TwoDigits(text, 3);
  f.second = TwoDigits(text, 6);
  // Hour 24 and a leap second (23:59:60) are refused.
  return f.hour <= 23 && f.minute <= 59 && f.second <= 59;
}

bool ReadTimeStamp(std::string_view text, CivilTime& f) {
  // The exact length comes first: it rules out trailing text and makes position 10 and the clock
  // part after it exist.
  return text.size() == kTimeStampLength && ReadDate(text, f) && text[10] == ' ' &&
         ReadClock(text.substr(11), f);
}

// A date-time value between number signs, without them: a date and time,
// a date (midnight), or a time of day (on 1899-12-30, the day a time
// without date stands for).
bool ReadDateTimeValue(std::string_view text, CivilTime& f) {
  // The length alone picks the form: 8 for a time of day, 10 for a date, 19 for both.
  if (text.size() == 8) {
    f = CivilTime{1899, 12, 30, 0, 0, 0, 0};
    return ReadClock(text, f);
  }
  // Sets only the date; the clock fields keep what the caller passed in, so midnight depends on
  // their being zero on entry.
  if (text.size() == 10) return ReadDate(text, f);
  return ReadTimeStamp(text, f);
}

// The bias is what must be added to shown time to get UTC: with -60, a shown 12:00 becomes 11:00
// UTC. The same bias applies whatever the date.
std::int64_t ShownToUtc(const CivilTime& shown, int bias_minutes) {
  return UnixMicrosFromCivil(shown) + bias_minutes * kMicrosPerMinute;
}

// Reads a whole field as a real number; a leading plus sign is allowed.
bool ParseReal(std::string_view text, double& value) {
  // from_chars takes a minus sign but no plus, so one plus is dropped first; a second one, as in
  // "++5", is refused.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that does not fit and still reports success, so "1,5"
  // or "12abc" is refused only by comparing the end.
  return error == std::errc() && end == text.data() + text.size();
}

// The first and last characters decide the kind: double quotes mean text, number signs a special
// value, and anything else must be a number. An empty field is no error here; it comes back as a
// default FieldValue.
FieldValue ReadExportValue(std::string_view text, int bias_minutes) {
  FieldValue value;
  if (text.empty()) return value;
  // At least two characters are needed, or a lone quote would count as both the opening and the
  // closing one. Quotes inside the text are kept as they stand; doubled ones are not joined as in
  // PlainLineParser::Unquote.
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    value.kind = FieldValue::Kind::kText;
    value.text = text.substr(1, text.size() - 2);
    return value;
  }
  if (text.size() >= 2 && text.front() == '#' && text.back() == '#') {
    const std::string_view inner = text.substr(1, text.size() - 2);
    // Kept with its number signs, because the messages of ConvertValue quote it.
    value.text = text;
    CivilTime f;
    if (inner == "TRUE" || inner == "FALSE") {
      value.kind = FieldValue::Kind::kBool;
      value.boolean = inner == "TRUE";
    } else if (inner == "NULL") {
      value.kind = FieldValue::Kind::kNull;
    } else if (inner.starts_with("ERROR ")) {
      value.kind = FieldValue::Kind::kError;
    } else if (ReadDateTimeValue(inner, f)) {
      value.kind = FieldValue::Kind::kDateTime;
      value.time_us = ShownToUtc(f, bias_minutes);
    } else {
      throw Error("the value " + std::string(text) +
                  " is not one an export file writes: #TRUE#, #FALSE#, #NULL#, #ERROR n#, or a "
                  "date-time as #yyyy-mm-dd hh:mm:ss#, #yyyy-mm-dd# or #hh:mm:ss#");
    }
    return value;
  }
  if (!ParseReal(text, value.real)) {
    throw Error("the value " + std::string(text) +
                " is neither a number (with a period as decimal separator) nor text in double "
                "quotes nor a #...# value");
  }
  value.kind = FieldValue::Kind::kNumber;
  value.text = text;
  return value;
}

// Follows the plus sign and whole-field rules of ParseReal. "5.0" and "1e3" fail, as does a number
// beyond int64; IntegerFromText relies on that to try such text as a real number next.
bool ParseInteger(std::string_view text, std::int64_t& value) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

StoredQuality ReadExportQuality(std::string_view text) {
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    return text.substr(1, text.size() - 2);
  }
  std::int64_t number = 0;
  if (!ParseInteger(text, number)) {
    throw Error("the quality " + std::string(text) +
                " is neither text in double quotes nor a whole number");
  }
  return number;
}

}  // namespace

ImportHeader ParseImportHeader(std::string_view line) {
  // Left in place, the mark would be part of the first name and no header would match.
  if (line.starts_with(kByteOrderMark)) line.remove_prefix(kByteOrderMark.size());
  if (line == kExportHeader) return ImportHeader{ImportForm::kExport, true};
  std::string_view names[5];
  std::size_t count = 0;
  std::string_view rest = line;
  for (;;) {
    const std::size_t comma = rest.find(',');
    // Names past the fifth are only counted, which keeps the index inside the array. After the
    // last comma, find gives npos and substr takes the whole rest.
    if (count < 5) names[count] = TrimBlanks(rest.substr(0, comma));
    ++count;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if ((count == 3 || count == 4) && SameIgnoringCase(names[0], "tag") &&
      SameIgnoringCase(names[1], "time") && SameIgnoringCase(names[2], "value") &&
      (count == 3 || SameIgnoringCase(names[3], "quality"))) {
    return ImportHeader{ImportForm::kPlain, count == 4};
  }
  throw Error("the first line " + Quoted(line) + " is not a header this program reads: write " +
              Quoted(kExportHeader) + " for a Quorvel export file, or " + Quoted("tag,time,value") +
              " or " + Quoted("tag,time,value,quality") + " for a plain file with ISO 8601 times");
}

// Works from both ends: the tag and time are found from the front, the quality from the back, and
// what lies between is the value, which may therefore hold commas and quotes. For "T1","2018-10-28
// 12:00:00",3.5,192 the tag ends at pos 3, the rest is 3.5,192 and its last comma splits it into
// 3.5 and 192.
ImportLine ParseExportLine(std::string_view line, int bias_minutes) {
  if (line.size() < 2 || line.front() != '"') {
    throw Error("the line does not start with a tag name in double quotes");
  }
  // The time stamp has a fixed form, so the first `","` followed by one ends
  // the tag name, whatever the name holds.
  CivilTime shown;
  // Starting at 1 skips the opening quote, which could otherwise match as the end of a name that
  // begins with a comma and a quote.
  std::size_t pos = line.find("\",\"", 1);
  for (; pos != std::string_view::npos; pos = line.find("\",\"", pos + 1)) {
    const std::size_t time_at = pos + 3;
    if (line.size() >= time_at + kTimeStampLength + 2 &&
        line.substr(time_at + kTimeStampLength, 2) == "\"," &&
        ReadTimeStamp(line.substr(time_at, kTimeStampLength), shown)) {
      break;
    }
  }
  if (pos == std::string_view::npos) {
    throw Error(
        "no time stamp found: after the tag name in double quotes an export line has the "
        "time in double quotes as \"yyyy-MM-dd HH:mm:ss\" (a real date and time), then a comma");
  }
  ImportLine result;
  result.tag = line.substr(1, pos - 1);
  result.time_us = ShownToUtc(shown, bias_minutes);
  // The length test in the loop guarantees that this position is within the line or at its end. At
  // the end the rest is empty, no comma is found and the quality is reported missing.
  const std::string_view rest = line.substr(pos + 3 + kTimeStampLength + 2);
  std::size_t quality_at = std::string_view::npos;
  // Three characters, a comma and two quotes, are the least that a text quality takes; the test
  // also keeps size() - 3 from wrapping around.
  if (rest.size() >= 3 && rest.back() == '"') {
    // The opening quote of a text quality; the search starts before the
    // closing one, so a quality that ends in a comma ("Bad,") is kept whole.
    quality_at = rest.rfind(",\"", rest.size() - 3);
  } else {
    // A numeric quality holds no comma, so the last one separates it: "a,b",192 keeps "a,b" as the
    // value.
    quality_at = rest.rfind(',');
  }
  if (quality_at == std::string_view::npos) {
    throw Error(
        "the quality is missing: an export line ends with a value, a comma and the quality");
  }
  result.value = ReadExportValue(rest.substr(0, quality_at), bias_minutes);
  result.quality = ReadExportQuality(rest.substr(quality_at + 1));
  return result;
}

// On entry `at` is the opening quote; on return it is the next comma or the end of the line. The
// result points into unquoted_[index] and holds only until that entry is used again, so each field
// of a line needs its own index.
std::string_view PlainLineParser::Unquote(std::string_view line, std::size_t& at,
                                          std::size_t index) {
  std::string& text = unquoted_[index];
  text.clear();
  for (std::size_t i = at + 1;; ++i) {
    const std::size_t quote = line.find('"', i);
    if (quote == std::string_view::npos) {
      throw Error("a double quote opens a field but none closes it");
    }
    text.append(line.substr(i, quote - i));
    // A doubled quote stands for one: "a""b" gives a"b. i is left on the second quote and the
    // loop's ++i steps past it.
    if (quote + 1 < line.size() && line[quote + 1] == '"') {
      text += '"';
      i = quote + 1;
      continue;
    }
    at = quote + 1;
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    if (at < line.size() && line[at] != ',') {
      throw Error("text follows the closing double quote of field " + std::to_string(index + 1));
    }
    return text;
  }
}

// Returns how many fields the line has, which may be more than the four slots; extra ones
// overwrite the last slot, so the caller must check the count before using the fields. An empty
// line has one empty field.
std::size_t PlainLineParser::Split(std::string_view line, std::array<std::string_view, 4>& fields,
                                   std::array<bool, 4>& quoted) {
  std::size_t count = 0;
  std::size_t at = 0;
  for (;; ++count) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    const std::size_t slot = std::min<std::size_t>(count, 3);  // extra fields only count
    quoted[slot] = at < line.size() && line[at] == '"';
    if (quoted[slot]) {
      fields[slot] = Unquote(line, at, slot);
    } else {
      const std::size_t comma = std::min(line.find(',', at), line.size());
      fields[slot] = TrimBlanks(line.substr(at, comma - at));
      at = comma;
    }
    // The end is tested before the comma is skipped, so a line ending in a comma goes round once
    // more and counts an empty last field: "a,b," has three.
    if (at >= line.size()) return count + 1;
    ++at;  // the comma
  }
}

ImportLine PlainLineParser::Parse(std::string_view line) {
  std::array<std::string_view, 4> fields;
  std::array<bool, 4> quoted{};
  const std::size_t count = Split(line, fields, quoted);
  const std::size_t wanted = has_quality_ ? 4 : 3;
  if (count != wanted) {
    throw Error("the line has " + std::to_string(count) + " fields; the header names " +
                std::to_string(wanted) +
                (has_quality_ ? " (tag,time,value,quality)" : " (tag,time,value)"));
  }
  ImportLine result;
  result.tag = fields[0];
  // No bias is applied here, unlike in an export line; the time is what ParseIsoTime makes of the
  // text.
  result.time_us = ParseIsoTime(fields[1]);
  // The text is left unread, since 5 may be a number or text depending on the tag; PlainValue
  // decides once the type is known.
  result.value.kind = FieldValue::Kind::kPlain;
  result.value.text = fields[2];
  // Tells "" (an empty text) from a field with nothing in it (no value) in PlainValue.
  result.value.quoted = quoted[2];
  if (has_quality_ && !fields[3].empty()) {
    std::int64_t number = 0;
    // Quotes make the quality text: 192 is stored as a number, "192" as text. An empty field,
    // quoted or not, leaves the default quality.
    if (!quoted[3] && ParseInteger(fields[3], number)) {
      result.quality = number;
    } else {
      result.quality = fields[3];
    }
  }
  return result;
}

namespace {

std::string TypeText(ValueType type) { return "type " + std::string(ValueTypeName(type)); }

struct IntegerRange {
  std::int64_t low;
  std::int64_t high;
};

// Both ends belong to the range. A type other than the two smaller ones gets the whole int64
// range.
IntegerRange RangeOf(ValueType type) {
  if (type == ValueType::kInt16) return {-32768, 32767};
  if (type == ValueType::kInt32) return {-2147483648LL, 2147483647LL};
  return {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()};
}

// Tries the exact integer first, because a double cannot hold every int64: 9007199254740993 would
// come out as 9007199254740992.
StoredValue IntegerFromText(std::string_view text, ValueType type) {
  std::int64_t number = 0;
  if (!ParseInteger(text, number)) {
    double real = 0;
    if (!ParseReal(text, real)) {
      throw Error("the value " + Quoted(text) + " is not a number, as a tag of " + TypeText(type) +
                  " needs");
    }
    // 1e3 or 5.0 are whole numbers written otherwise; 2^63 is the first
    // double beyond int64.
    if (real != std::floor(real) || !(std::fabs(real) < 9223372036854775808.0)) {
      throw Error("the value " + std::string(text) + " is not a whole number, as a tag of " +
                  TypeText(type) + " needs");
    }
    // The cast is defined only for a value that fits int64, which the check above ensures; NaN and
    // the infinities fail it too.
    number = static_cast<std::int64_t>(real);
  }
  const IntegerRange range = RangeOf(type);
  // Parsing only ensures int64, so 40000 gets this far for an int16 tag and is refused here.
  if (number < range.low || number > range.high) {
    throw Error("the value " + std::string(text) + " is outside the range of " + TypeText(type) +
                " (" + std::to_string(range.low) + " to " + std::to_string(range.high) + ")");
  }
  return number;
}

StoredValue CheckReal(double real, std::string_view text, ValueType type) {
  if (std::isnan(real)) {
    throw Error("the value " + std::string(text) + " (not a number) cannot be stored; write " +
                "#NULL# or leave the sample out");
  }
  if (type == ValueType::kFloat) {
    // 1e39 is finite as a double but infinite as a float, so it is refused, while a value that was
    // already infinite passes.
    if (std::isfinite(real) && std::isinf(static_cast<float>(real))) {
      throw Error("the value " + std::string(text) + " is outside the range of type float");
    }
    // Stored as the archive hands float values out: in single precision.
    return static_cast<double>(static_cast<float>(real));
  }
  return real;
}

StoredValue RealFromText(std::string_view text, ValueType type) {
  double real = 0;
  if (!ParseReal(text, real)) {
    throw Error("the value " + Quoted(text) + " is not a number (with a period as decimal " +
                "separator), as a tag of " + TypeText(type) + " needs");
  }
  return CheckReal(real, text, type);
}

// `real` is the text's value when the caller has read it already.
StoredValue NumberValue(std::string_view text, ValueType type, const double* real = nullptr) {
  switch (type) {
    case ValueType::kFloat:
    case ValueType::kDouble:
      return real != nullptr ? CheckReal(*real, text, type) : RealFromText(text, type);
    case ValueType::kInt16:
    case ValueType::kInt32:
    case ValueType::kInt64:
      // Reads the text again even when `real` is given, as the double may have lost digits of a
      // large integer.
      return IntegerFromText(text, type);
    default:
      break;
  }
  throw Error("the value " + std::string(text) + " is a number, but the tag is of " +
              TypeText(type));
}

StoredValue PlainValue(const FieldValue& value, ValueType type) {
  // Comes before the type is looked at, so a bare empty field means no value even for a text tag.
  // A quoted empty one goes on: it is an empty text for a text tag and an error for a bool tag.
  if (value.text.empty() && !value.quoted) return std::monostate{};
  switch (type) {
    case ValueType::kText:
      return value.text;
    case ValueType::kBool:
      if (value.text == "1" || SameIgnoringCase(value.text, "true")) return std::int64_t{1};
      if (value.text == "0" || SameIgnoringCase(value.text, "false")) return std::int64_t{0};
      throw Error("the value " + Quoted(value.text) + " is not true, false, 1 or 0, as a tag " +
                  "of type bool needs");
    case ValueType::kDateTime:
      return ParseIsoTime(value.text);
    default:
      return NumberValue(value.text, type);
  }
}

// `wanted` is the type the value itself has, `type` that of the tag; no conversion between them is
// tried.
void RequireType(ValueType wanted, ValueType type, const std::string& what) {
  if (type != wanted) {
    throw Error("the value " + what + " is of type " + std::string(ValueTypeName(wanted)) +
                ", but the tag is of " + TypeText(type));
  }
}

}  // namespace

// A plain value is read according to the tag's type. The other kinds bring their own type and must
// match the tag's, except that a number may go to any integer or real type and #NULL# to a tag of
// any type.
StoredValue ConvertValue(const FieldValue& value, ValueType type) {
  using Kind = FieldValue::Kind;
  switch (value.kind) {
    case Kind::kPlain:
      return PlainValue(value, type);
    case Kind::kNumber:
      return NumberValue(value.text, type, &value.real);
    case Kind::kText:
      if (type != ValueType::kText) {
        throw Error("the value \"" + std::string(value.text) + "\" is text, but the tag is of " +
                    TypeText(type));
      }
      return value.text;
    case Kind::kBool:
      RequireType(ValueType::kBool, type, std::string(value.text));
      // Stored as the integer 1 or 0, as PlainValue does for a bool tag.
      return std::int64_t{value.boolean ? 1 : 0};
    case Kind::kNull:
      return std::monostate{};
    case Kind::kDateTime:
      RequireType(ValueType::kDateTime, type, std::string(value.text));
      return value.time_us;
    case Kind::kError:
      throw Error("the value " + std::string(value.text) +
                  " cannot be imported, as the archive keeps no error values; write #NULL# " +
                  "for a sample without a value, or leave the line out");
    case Kind::kEmpty:
      break;
  }
  // Reached by an empty value of an export line, where a missing value has to be written as
  // #NULL#; in a plain file an empty field already says so.
  throw Error(
      "the value is empty, which cannot be imported; write #NULL# for a sample without a "
      "value, or leave the line out");
}

}  // namespace quorvel
