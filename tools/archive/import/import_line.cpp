/*
 * Parses the header and lines of an import file and converts values to what the archive stores.
 * ParseImportHeader picks the form from the first line; each later line then goes to
 * ParseExportLine or to a PlainLineParser, and ConvertValue finishes the value once the tag's type
 * is known. Export values get their kind while the line is read, because their notation shows it;
 * plain values stay text until ConvertValue. Bad input is reported by throwing Error with a
 * message that holds no file name or line number.
 */
#include "tools/archive/import/import_line.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include "src/export/export_format.h"
#include "src/platform/error.h"
#include "src/text/ascii_case.h"
#include "src/text/blanks.h"
#include "src/time/utc_time.h"

namespace quorvel {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::size_t kTimeStampLength = 19;  // yyyy-MM-dd HH:mm:ss

std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// Refuses empty text and signs, so a field that passes can go to TwoDigits as it is.
bool IsDigits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Checks nothing: the caller must have made sure that both characters exist and are digits.
int TwoDigits(std::string_view text, std::size_t at) {
  return (text[at] - '0') * 10 + (text[at + 1] - '0');
}

// "yyyy-mm-dd" at the start of the text; false when malformed or no date.
bool ReadDate(std::string_view text, CivilTime& f) {
  // The length is tested first, which keeps the indexing in range. Text after the tenth character
  // is left to the caller. The fields are filled before the date is validated, so they mean
  // nothing when the result is false.
  if (text.size() < 10 || text[4] != '-' || text[7] != '-' || !IsDigits(text.substr(0, 4)) ||
      !IsDigits(text.substr(5, 2)) || !IsDigits(text.substr(8, 2))) {
    return false;
  }
  f.year = TwoDigits(text, 0) * 100 + TwoDigits(text, 2);
  f.month = TwoDigits(text, 5);
  f.day = TwoDigits(text, 8);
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
  // 24:00:00 and a leap second such as 23:59:60 are refused.
  return f.hour <= 23 && f.minute <= 59 && f.second <= 59;
}

bool ReadTimeStamp(std::string_view text, CivilTime& f) {
  // The exact length comes first: it guards text[10] and substr(11), and it refuses trailing text,
  // which ReadDate and ReadClock would let through.
  return text.size() == kTimeStampLength && ReadDate(text, f) && text[10] == ' ' &&
         ReadClock(text.substr(11), f);
}

// A date-time value between number signs, without them: a date and time,
// a date (midnight), or a time of day (on 1899-12-30, the day a time
// without date stands for).
bool ReadDateTimeValue(std::string_view text, CivilTime& f) {
  // The length alone tells the three forms apart: 8 characters for a time, 10 for a date,
  // otherwise the full 19.
  if (text.size() == 8) {
    f = CivilTime{1899, 12, 30, 0, 0, 0, 0};
    return ReadClock(text, f);
  }
  // ReadDate sets year, month and day alone, so midnight comes from the clock fields the caller
  // passes in; they must be zero.
  if (text.size() == 10) return ReadDate(text, f);
  return ReadTimeStamp(text, f);
}

// Reads a whole field as a real number; a leading plus sign is allowed.
bool ParseReal(std::string_view text, double& value) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return false;
  // from_chars takes no leading plus, hence the step above, and does not depend on the locale.
  // Comparing `end` refuses trailing text such as 12x, and a number beyond the range of double
  // fails as well. It does accept inf and nan, which CheckReal and IntegerFromText deal with
  // later.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

// The first and last characters decide the kind: double quotes mean text, number signs a marked
// value, anything else must be a number. An empty field returns the FieldValue as constructed,
// which ends up as NULL in the archive.
FieldValue ReadExportValue(std::string_view text) {
  FieldValue value;
  if (text.empty()) return value;
  // The length test keeps a lone quote from serving as both the opening and the closing one.
  // Quotes inside are not unescaped: "a, "b"" yields a, "b".
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    value.kind = FieldValue::Kind::kText;
    value.text = text.substr(1, text.size() - 2);
    return value;
  }
  if (text.size() >= 2 && text.front() == '#' && text.back() == '#') {
    const std::string_view inner = text.substr(1, text.size() - 2);
    // Kept with its number signs, since ConvertValue puts this text into its messages.
    value.text = text;
    CivilTime f;
    if (inner == kExportTrue || inner == kExportFalse) {
      value.kind = FieldValue::Kind::kBool;
      value.boolean = inner == kExportTrue;
    } else if (inner == kExportNull) {
      value.kind = FieldValue::Kind::kNull;
    } else if (inner.starts_with(kExportErrorPrefix)) {
      // Not thrown here: an error value is well-formed export text, and ConvertValue refuses it
      // with advice on what to write instead.
      value.kind = FieldValue::Kind::kError;
    } else if (ReadDateTimeValue(inner, f)) {
      value.kind = FieldValue::Kind::kDateTime;
      // Still the time as shown; ConvertValue turns it into UTC.
      value.time_us = UnixMicrosFromCivil(f);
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
  // The text is kept beside the double because whole numbers are read from it again:
  // 9007199254740993 does not fit a double exactly and would come back as 9007199254740992.
  value.text = text;
  return value;
}

// Fails on 5.0 and 1e3, and on whole numbers beyond int64; IntegerFromText then tries the text as
// a real number.
bool ParseInteger(std::string_view text, std::int64_t& value) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

// Quotes tell a text quality from a numeric one: "192" stays text, 192 becomes a number. An empty
// field is neither and is refused.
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

// The names of a header line split at `delimiter`, blanks around them
// removed; at most `limit` of them are kept, but all are counted.
std::size_t HeaderNames(std::string_view line, char delimiter, std::string_view* names,
                        std::size_t limit) {
  // Two delimiters make three names, and an empty line still counts as one. Counting beyond
  // `limit` is what lets callers turn down a header with five names instead of overlooking the
  // fifth.
  std::size_t count = 0;
  for (;;) {
    const std::size_t end = line.find(delimiter);
    if (count < limit) names[count] = TrimBlanksAndTabs(line.substr(0, end));
    ++count;
    if (end == std::string_view::npos) return count;
    line.remove_prefix(end + 1);
  }
}

bool IsExportHeader(std::string_view line, char delimiter) {
  static constexpr std::string_view kNames[] = {"tagName", "TimeStamp", "Value", "Quality"};
  std::string_view names[4];
  // The count has to be right before the comparison, as with fewer names some slots of `names`
  // were never filled.
  if (HeaderNames(line, delimiter, names, 4) != 4) return false;
  return std::equal(std::begin(names), std::end(names), std::begin(kNames));
}

std::optional<ImportHeader> PlainHeader(std::string_view line, char delimiter) {
  std::string_view names[4];
  const std::size_t count = HeaderNames(line, delimiter, names, 4);
  // names[3] is looked at just when there are four names; that fourth column then decides whether
  // lines must have a quality field.
  if ((count == 3 || count == 4) && EqualsIgnoringAsciiCase(names[0], "tag") &&
      EqualsIgnoringAsciiCase(names[1], "time") && EqualsIgnoringAsciiCase(names[2], "value") &&
      (count == 3 || EqualsIgnoringAsciiCase(names[3], "quality"))) {
    return ImportHeader{ImportForm::kPlain, count == 4};
  }
  return std::nullopt;
}

}  // namespace

// Wording for a sentence ("separated by tabs"), while DelimiterOption gives what to write after
// --delimiter.
std::string DelimiterName(char delimiter) {
  if (delimiter == '\t') return "tabs";
  if (delimiter == ',') return "commas";
  return "'" + std::string(1, delimiter) + "'";
}

std::string DelimiterOption(char delimiter) {
  if (delimiter == '\t') return "tab";
  return "'" + std::string(1, delimiter) + "'";
}

ImportHeader ParseImportHeader(std::string_view line, char delimiter) {
  // Some programs put this mark at the start of a UTF-8 file. Left in place, it would become part
  // of the first name and no header would match.
  if (line.starts_with(kByteOrderMark)) line.remove_prefix(kByteOrderMark.size());
  // Export files are always separated by commas, whatever --delimiter says.
  if (IsExportHeader(line, ',')) return ImportHeader{ImportForm::kExport, true};
  if (const auto header = PlainHeader(line, delimiter)) return *header;
  // Reached when the header fits neither form. The other separators are tried purely for a better
  // message: with a comma as delimiter, tag;time;value counts as a single name, but it matches
  // here under ';' and the error can name the option to use.
  for (const char other : {',', ';', '\t', '|'}) {
    if (other == delimiter) continue;
    if (PlainHeader(line, other)) {
      throw Error("the first line " + Quoted(line) + " is a plain header separated by " +
                  DelimiterName(other) + ", not by " + DelimiterName(delimiter) +
                  ": import the file with --delimiter " + DelimiterOption(other));
    }
    if (IsExportHeader(line, other)) {
      throw Error(
          "the first line " + Quoted(line) + " is an export file's header separated by " +
          DelimiterName(other) +
          " (saved again by a spreadsheet program?); Quorvel export files are read as "
          "Quorvel writes them, separated by commas: import the file as it was "
          "exported, or make it a plain file (header " +
          Quoted(std::string("tag") + other + "time" + other + "value" + other + "quality") +
          ") and import it with --delimiter " + DelimiterOption(other));
    }
  }
  const std::string d(1, delimiter);
  throw Error("the first line " + Quoted(line) + " is not a header this program reads: write " +
              Quoted(kExportHeaderNames) + " for a Quorvel export file, or " +
              Quoted("tag" + d + "time" + d + "value") + " or " +
              Quoted("tag" + d + "time" + d + "value" + d + "quality") +
              " for a plain file with ISO 8601 times");
}

// Tag names and text values may hold commas and quotes that are not escaped, so the line cannot be
// split from left to right. The time stamp fixes where the tag ends, the last separator fixes
// where the quality starts, and what lies between them is the value.
ImportLine ParseExportLine(std::string_view line) {
  if (line.size() < 2 || line.front() != '"') {
    throw Error("the line does not start with a tag name in double quotes");
  }
  // The time stamp has a fixed form, so the first `","` followed by one ends
  // the tag name, whatever the name holds.
  CivilTime shown;
  std::size_t pos = line.find("\",\"", 1);
  for (; pos != std::string_view::npos; pos = line.find("\",\"", pos + 1)) {
    // Skips the three characters `","` to the first digit of the time. The test below needs room
    // for the 19 characters and the closing `",`, and a candidate that is no real date and time
    // sends the search on.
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
  // `pos` is the closing quote of the tag and the name starts at 1: in "F","2018... it is 2, which
  // gives a length of 1.
  result.tag = line.substr(1, pos - 1);
  // The shown time counted as if it were UTC; no bias or daylight saving time is applied here.
  result.time_us = UnixMicrosFromCivil(shown);
  const std::string_view rest = line.substr(pos + 3 + kTimeStampLength + 2);
  std::size_t quality_at = std::string_view::npos;
  if (rest.size() >= 3 && rest.back() == '"') {
    // The opening quote of a text quality; the search starts before the
    // closing one, so a quality that ends in a comma ("Bad,") is kept whole.
    quality_at = rest.rfind(",\"", rest.size() - 3);
  } else {
    // A numeric quality holds no comma, so the last one is the separator even when a text value
    // before it has commas of its own.
    quality_at = rest.rfind(',');
  }
  if (quality_at == std::string_view::npos) {
    throw Error(
        "the quality is missing: an export line ends with a value, a comma and the quality");
  }
  // An empty value puts the separator at 0, and the empty text passed on is accepted.
  result.value = ReadExportValue(rest.substr(0, quality_at));
  result.quality = ReadExportQuality(rest.substr(quality_at + 1));
  return result;
}

// Stops at a tab when tabs separate the fields; otherwise it would run over the delimiters of
// empty fields and the columns would shift.
std::size_t PlainLineParser::SkipBlanks(std::string_view line, std::size_t at) const {
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t') && line[at] != delimiter_) ++at;
  return at;
}

std::string_view PlainLineParser::Unquote(std::string_view line, std::size_t& at,
                                          std::size_t index) {
  // Each field has its own buffer, so the returned view survives the reading of the other fields,
  // but not the next quoted field read into the same slot, which happens on a later line at the
  // latest.
  std::string& text = unquoted_[index];
  text.clear();
  for (std::size_t i = at + 1;; ++i) {
    const std::size_t quote = line.find('"', i);
    if (quote == std::string_view::npos) {
      throw Error("a double quote opens a field but none closes it");
    }
    text.append(line.substr(i, quote - i));
    // A doubled quote stands for one quote. `i` is left on the second of the pair and the loop's
    // ++i steps past it, so "x ""y""" yields x "y".
    if (quote + 1 < line.size() && line[quote + 1] == '"') {
      text += '"';
      i = quote + 1;
      continue;
    }
    // Leaves `at` on the delimiter or at the end of the line, which is where Split carries on;
    // anything but blanks before that point is an error.
    at = SkipBlanks(line, quote + 1);
    if (at < line.size() && line[at] != delimiter_) {
      throw Error("text follows the closing double quote of field " + std::to_string(index + 1));
    }
    return text;
  }
}

// Returns the true number of fields, which may exceed four. Later ones overwrite slot 3, so the
// caller must check the count before it uses `fields`.
std::size_t PlainLineParser::Split(std::string_view line, std::array<std::string_view, 4>& fields,
                                   std::array<bool, 4>& quoted) {
  std::size_t count = 0;
  std::size_t at = 0;
  for (;; ++count) {
    at = SkipBlanks(line, at);
    const std::size_t slot = std::min<std::size_t>(count, 3);  // extra fields only count
    quoted[slot] = at < line.size() && line[at] == '"';
    if (quoted[slot]) {
      fields[slot] = Unquote(line, at, slot);
    } else {
      // Without a further delimiter find() gives npos, and the minimum turns that into the end of
      // the line.
      const std::size_t end = std::min(line.find(delimiter_, at), line.size());
      fields[slot] = TrimBlanksAndTabs(line.substr(at, end - at));
      at = end;
    }
    // Ending here and not after the step below makes a trailing delimiter open one more, empty
    // field: a,b, has three fields, which is how an empty quality at the end of a line is counted.
    if (at >= line.size()) return count + 1;
    ++at;  // the delimiter
  }
}

ImportLine PlainLineParser::Parse(std::string_view line) {
  std::array<std::string_view, 4> fields;
  std::array<bool, 4> quoted{};
  const std::size_t count = Split(line, fields, quoted);
  const std::size_t wanted = has_quality_ ? 4 : 3;
  if (count != wanted) {
    const std::string d(1, delimiter_);
    std::string message = "the line has " + std::to_string(count) + " fields; the header names " +
                          std::to_string(wanted) + " (tag" + d + "time" + d + "value" +
                          (has_quality_ ? d + "quality)" : ")");
    if (count > wanted) {
      // The usual cause: a separator inside an unquoted value.
      if (delimiter_ == ',') {
        message +=
            "; a value that holds a comma must be in double quotes (a number with a "
            "decimal comma too, read with --decimal-comma)";
      } else {
        message +=
            "; a value that holds " +
            (delimiter_ == '\t' ? std::string("a tab") : "a " + DelimiterOption(delimiter_)) +
            " must be in double quotes";
      }
    }
    throw Error(message);
  }
  ImportLine result;
  result.tag = fields[0];
  const IsoTime time = ParseIsoTimeAndZone(fields[1]);
  result.time_us = time.micros;
  // Marks a time without a zone as still to be converted; one with a zone is UTC already.
  result.shown_time = !time.has_zone;
  // 1 may be a number, a bool or a text, so the decision waits for the tag's type. `quoted` has to
  // be passed on because it separates an empty text from no value.
  result.value.kind = FieldValue::Kind::kPlain;
  result.value.text = fields[2];
  result.value.quoted = quoted[2];
  // Without a quality column, or with an empty field, the quality keeps the default of ImportLine.
  if (has_quality_ && !fields[3].empty()) {
    std::int64_t number = 0;
    // As in export files, quotes keep a quality of digits as text. Unlike there, unquoted words
    // are accepted as text too.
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

// Expects an integer type; whatever is not int16 or int32 gets the full range of int64, which a
// parsed number cannot leave.
IntegerRange RangeOf(ValueType type) {
  if (type == ValueType::kInt16) return {-32768, 32767};
  if (type == ValueType::kInt32) return {-2147483648LL, 2147483647LL};
  return {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()};
}

// A number's text as the file has it, for messages, and as it is read (the
// same, but for a decimal comma turned into a period).
struct NumberText {
  // Both members are views, so the text they point to has to outlive the NumberText.
  std::string_view written;
  std::string_view read;
  bool plain = false;  // the plain form, whose messages quote the value
  bool decimal_comma = false;

  std::string Shown() const { return plain ? Quoted(written) : std::string(written); }
  // What a number of the file looks like, for messages.
  std::string Separator() const {
    return decimal_comma ? "with a comma as decimal separator"
                         : "with a period as decimal separator";
  }
  // Advice for a plain number written with a decimal comma.
  std::string CommaAdvice() const {
    // Advises just where it can help: a plain value such as 12,5 with a comma in it, read without
    // --decimal-comma.
    return plain && !decimal_comma && written.find(',') != std::string_view::npos
               ? "; for numbers with a decimal comma, import with --decimal-comma"
               : "";
  }
};

StoredValue IntegerFromText(const NumberText& text, ValueType type) {
  std::int64_t number = 0;
  // Read as an integer first, since a detour through double would lose digits above 2^53. The
  // second attempt as a real number is for other spellings of whole numbers.
  if (!ParseInteger(text.read, number)) {
    double real = 0;
    if (!ParseReal(text.read, real)) {
      throw Error("the value " + text.Shown() + " is not a number, as a tag of " + TypeText(type) +
                  " needs" + text.CommaAdvice());
    }
    // 1e3 or 5.0 are whole numbers written otherwise; 2^63 is the first
    // double beyond int64.
    if (real != std::floor(real) || !(std::fabs(real) < 9223372036854775808.0)) {
      throw Error("the value " + std::string(text.written) +
                  " is not a whole number, as a tag of " + TypeText(type) + " needs");
    }
    number = static_cast<std::int64_t>(real);
  }
  const IntegerRange range = RangeOf(type);
  // 70000 parses well but is refused here for an int16 tag, whose highest value is 32767.
  if (number < range.low || number > range.high) {
    throw Error("the value " + std::string(text.written) + " is outside the range of " +
                TypeText(type) + " (" + std::to_string(range.low) + " to " +
                std::to_string(range.high) + ")");
  }
  return number;
}

StoredValue CheckReal(double real, std::string_view text, ValueType type, bool plain) {
  if (std::isnan(real)) {
    throw Error("the value " + std::string(text) + " (not a number) cannot be stored; write " +
                (plain ? "#NULL# or an empty value" : "#NULL#") + " or leave the sample out");
  }
  if (type == ValueType::kFloat) {
    // 1e39 is a finite double that becomes infinite as a float and is refused. An infinity written
    // as such in the file is not finite to begin with and passes.
    if (std::isfinite(real) && std::isinf(static_cast<float>(real))) {
      throw Error("the value " + std::string(text) + " is outside the range of type float");
    }
    // Stored as the archive hands float values out: in single precision.
    return static_cast<double>(static_cast<float>(real));
  }
  return real;
}

StoredValue RealFromText(const NumberText& text, ValueType type) {
  double real = 0;
  if (!ParseReal(text.read, real)) {
    throw Error("the value " + text.Shown() + " is not a number (" + text.Separator() +
                "), as a tag of " + TypeText(type) + " needs" + text.CommaAdvice());
  }
  return CheckReal(real, text.written, type, text.plain);
}

// `real` is the text's value when the caller has read it already.
StoredValue NumberValue(const NumberText& text, ValueType type, const double* real = nullptr) {
  // Integer types leave `real` unused and go back to the text for exact digits; for float and
  // double it saves a second parse. Bool, text and date-time tags end in the error below, which
  // export numbers can reach; plain values for those types are handled earlier, in PlainValue.
  switch (type) {
    case ValueType::kFloat:
    case ValueType::kDouble:
      return real != nullptr ? CheckReal(*real, text.written, type, text.plain)
                             : RealFromText(text, type);
    case ValueType::kInt16:
    case ValueType::kInt32:
    case ValueType::kInt64:
      return IntegerFromText(text, type);
    default:
      break;
  }
  throw Error("the value " + std::string(text.written) + " is a number, but the tag is of " +
              TypeText(type));
}

// A plain number with a decimal comma, read as one with a period; the
// text goes to `buffer`.
StoredValue DecimalCommaNumber(std::string_view text, ValueType type, std::string& buffer) {
  // Checked before the replacement, because 1.234 would otherwise pass as a little over one when
  // the file may mean a thousand and more.
  if (text.find('.') != std::string_view::npos) {
    throw Error("the value " + Quoted(text) +
                " holds a period, but with --decimal-comma a number has a comma as decimal "
                "separator and no separator of thousands");
  }
  // 12,5 becomes 12.5 for parsing while messages still show 12,5. A second comma becomes a second
  // period, and the number then fails to parse. The caller owns the buffer because NumberText just
  // points into it.
  buffer.assign(text);
  std::replace(buffer.begin(), buffer.end(), ',', '.');
  return NumberValue(NumberText{text, buffer, true, true}, type);
}

StoredValue PlainValue(const FieldValue& value, ValueType type, const ValueReading& reading) {
  // Quoted, an empty value or #NULL# is text (for a text tag).
  if (!value.quoted && (value.text.empty() || value.text == "#NULL#")) return std::monostate{};
  switch (type) {
    case ValueType::kText:
      return value.text;
    case ValueType::kBool:
      // The braces pick the integer alternative of StoredValue: a bool is stored as 1 or 0.
      if (value.text == "1" || EqualsIgnoringAsciiCase(value.text, "true")) return std::int64_t{1};
      if (value.text == "0" || EqualsIgnoringAsciiCase(value.text, "false")) return std::int64_t{0};
      throw Error("the value " + Quoted(value.text) + " is not true, false, 1 or 0, as a tag " +
                  "of type bool needs");
    case ValueType::kDateTime: {
      const IsoTime time = ParseIsoTimeAndZone(value.text);
      // A value without a zone goes through the same shift as shown times in export files; the
      // quoted text is passed along for messages about times that cannot be converted.
      return time.has_zone ? time.micros : reading.ValueToUtc(time.micros, Quoted(value.text));
    }
    default:
      break;
  }
  if (reading.decimal_comma) {
    std::string buffer;
    return DecimalCommaNumber(value.text, type, buffer);
  }
  return NumberValue(NumberText{value.text, value.text, true, false}, type);
}

// `wanted` is the type that the file's value has, `type` that of the tag. No conversion between
// the two is tried.
void RequireType(ValueType wanted, ValueType type, const std::string& what) {
  if (type != wanted) {
    throw Error("the value " + what + " is of type " + std::string(ValueTypeName(wanted)) +
                ", but the tag is of " + TypeText(type));
  }
}

}  // namespace

std::int64_t ValueReading::ValueToUtc(std::int64_t shown_us, const std::string& written) const {
  // With no converter set, the shown time is taken as UTC unchanged.
  return shown_to_utc ? shown_to_utc(shown_us, written) : shown_us;
}

// The last step for both forms. Each kind returns or throws inside the switch except kError, which
// breaks out to the message at the end.
StoredValue ConvertValue(const FieldValue& value, ValueType type, const ValueReading& reading) {
  using Kind = FieldValue::Kind;
  switch (value.kind) {
    case Kind::kPlain:
      return PlainValue(value, type, reading);
    case Kind::kNumber:
      // Passes the double read with the line, so float and double tags need no second parse; the
      // text serves for both the written and the read form, as export numbers use a period.
      return NumberValue(NumberText{value.text, value.text}, type, &value.real);
    case Kind::kText:
      // Quoted text in an export file is not parsed for other types: "5" is refused for a number
      // tag.
      if (type != ValueType::kText) {
        throw Error("the value \"" + std::string(value.text) + "\" is text, but the tag is of " +
                    TypeText(type));
      }
      return value.text;
    case Kind::kBool:
      RequireType(ValueType::kBool, type, std::string(value.text));
      return std::int64_t{value.boolean ? 1 : 0};
    case Kind::kNull:
    case Kind::kEmpty:  // a sample of the empty kind: the archive keeps it as NULL
      return std::monostate{};
    case Kind::kDateTime:
      RequireType(ValueType::kDateTime, type, std::string(value.text));
      return reading.ValueToUtc(value.time_us, std::string(value.text));
    case Kind::kError:
      break;
  }
  throw Error("the value " + std::string(value.text) +
              " cannot be imported, as the archive keeps no error values; write #NULL# (or "
              "leave the value empty) for a sample without a value, or leave the line out");
}

}  // namespace quorvel
