#include "src/historian/raw_data_query.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "src/platform/error.h"
#include "src/text/ascii_case.h"

namespace quorvel {
namespace {

// Longest piece of the query repeated in an error description.
constexpr std::size_t kMaxQuotedInError = 40;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsWordStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsWordChar(char c) { return IsWordStart(c) || IsDigit(c); }

[[noreturn]] void Fail(const std::string& problem) { throw Error("query: " + problem); }

std::string Quote(std::string_view text) {
  if (text.size() > kMaxQuotedInError) {
    return "'" + std::string(text.substr(0, kMaxQuotedInError)) + "...'";
  }
  return "'" + std::string(text) + "'";
}

enum class Condition {
  kRowCount,
  kNumberOfSamples,
  kSamplingMode,
  kDirection,
  kTimezone,
  kDaylightSaving,
  kTimeStamp,
  kTagName,
};
constexpr std::size_t kConditionCount = 8;

struct ConditionName {
  std::string_view name;
  Condition condition;
};
constexpr ConditionName kConditionNames[kConditionCount] = {
    {"RowCount", Condition::kRowCount},         {"numberOfSamples", Condition::kNumberOfSamples},
    {"samplingMode", Condition::kSamplingMode}, {"Direction", Condition::kDirection},
    {"timezone", Condition::kTimezone},         {"daylightsavingtime", Condition::kDaylightSaving},
    {"TimeStamp", Condition::kTimeStamp},       {"TagName", Condition::kTagName},
};

constexpr std::string_view kColumnNames[kMaxRawDataColumns] = {"TimeStamp", "Value", "Quality",
                                                               "TagName"};

// Reads 1 to max_digits decimal digits at text[pos].
bool ReadDigits(std::string_view text, std::size_t& pos, std::size_t max_digits, int& out) {
  const std::size_t start = pos;
  out = 0;
  while (pos < text.size() && IsDigit(text[pos]) && pos - start < max_digits) {
    out = out * 10 + (text[pos] - '0');
    ++pos;
  }
  return pos > start && (pos >= text.size() || !IsDigit(text[pos]));
}

bool ReadSeparatedDigits(std::string_view text, std::size_t& pos, char separator, int& out) {
  if (pos >= text.size() || text[pos] != separator) return false;
  ++pos;
  return ReadDigits(text, pos, 2, out);
}

// 'yyyy-mm-dd', 'yyyy-mm-dd hh:mm' or 'yyyy-mm-dd hh:mm:ss' as a calendar
// date and time; false when the text has another form or a part out of range.
bool ParseDateTimeLiteral(std::string_view text, CivilTime& out) {
  std::size_t pos = 0;
  CivilTime civil;
  civil.hour = civil.minute = civil.second = 0;
  if (!ReadDigits(text, pos, 5, civil.year) || !ReadSeparatedDigits(text, pos, '-', civil.month) ||
      !ReadSeparatedDigits(text, pos, '-', civil.day)) {
    return false;
  }
  if (pos < text.size()) {
    if (!ReadSeparatedDigits(text, pos, ' ', civil.hour) ||
        !ReadSeparatedDigits(text, pos, ':', civil.minute)) {
      return false;
    }
    if (pos < text.size() && !ReadSeparatedDigits(text, pos, ':', civil.second)) return false;
  }
  if (pos != text.size() || civil.year < 1 || civil.month < 1 || civil.month > 12 ||
      civil.day < 1 || civil.day > DaysInMonth(civil.year, civil.month) || civil.hour > 23 ||
      civil.minute > 59 || civil.second > 59) {
    return false;
  }
  out = civil;
  return true;
}

class QueryParser {
 public:
  explicit QueryParser(std::string_view text) : text_(text) {}

  RawDataQuery Parse() {
    ExpectKeyword("SELECT", "must start with SELECT");
    ParseColumns();
    const std::string_view table = TakeWord();
    if (!EqualsIgnoringAsciiCase(table, "ihRawData")) {
      Fail("the table " + FoundOr(table) + " is not ihRawData");
    }
    ExpectKeyword("WHERE", "expected WHERE after FROM ihRawData");
    ParseConditions();
    if (!seen_[static_cast<std::size_t>(Condition::kTagName)]) {
      Fail("the condition TagName = name is missing; every query names its tag");
    }
    return std::move(query_);
  }

 private:
  // --- Scanning ------------------------------------------------------------
  void SkipSpace() {
    while (pos_ < text_.size() && IsSpace(text_[pos_])) ++pos_;
  }
  bool AtEnd() {
    SkipSpace();
    return pos_ >= text_.size();
  }
  // The word at the current position (empty when there is none), consumed.
  std::string_view TakeWord() {
    SkipSpace();
    const std::size_t start = pos_;
    if (pos_ < text_.size() && IsWordStart(text_[pos_])) {
      while (pos_ < text_.size() && IsWordChar(text_[pos_])) ++pos_;
    }
    return text_.substr(start, pos_ - start);
  }
  // The text up to the next blank, consumed: the value of a condition.
  std::string_view TakeValueToken() {
    SkipSpace();
    const std::size_t start = pos_;
    while (pos_ < text_.size() && !IsSpace(text_[pos_])) ++pos_;
    return text_.substr(start, pos_ - start);
  }
  // What stands at the current position, for an error description.
  std::string Found() {
    SkipSpace();
    if (pos_ >= text_.size()) return "the end of the query";
    std::size_t end = pos_;
    while (end < text_.size() && !IsSpace(text_[end])) ++end;
    return Quote(text_.substr(pos_, end - pos_));
  }
  std::string FoundOr(std::string_view word) { return word.empty() ? Found() : Quote(word); }

  void ExpectKeyword(std::string_view keyword, const char* problem) {
    const std::size_t start = pos_;
    if (!EqualsIgnoringAsciiCase(TakeWord(), keyword)) {
      pos_ = start;
      Fail(std::string(problem) + ", found " + Found());
    }
  }
  bool TakeChar(char c) {
    SkipSpace();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  void ExpectEquals(std::string_view name) {
    if (!TakeChar('=')) Fail("expected '=' after " + std::string(name) + ", found " + Found());
  }

  // A quoted text at the current position: its content between the quotes,
  // with '' left doubled; nullopt when no quote opens here.
  std::optional<std::string_view> TakeQuoted() {
    SkipSpace();
    if (pos_ >= text_.size() || text_[pos_] != '\'') return std::nullopt;
    const std::size_t open = pos_++;
    for (;;) {
      if (pos_ >= text_.size())
        Fail("the quote opening " + Quote(text_.substr(open)) + " is not closed");
      if (text_[pos_++] != '\'') continue;
      if (pos_ < text_.size() && text_[pos_] == '\'') {
        ++pos_;
        continue;
      }
      return text_.substr(open + 1, pos_ - open - 2);
    }
  }

  // --- Grammar -------------------------------------------------------------
  void ParseColumns() {
    for (;;) {
      const std::string_view word = TakeWord();
      if (EqualsIgnoringAsciiCase(word, "FROM")) Fail("expected a column name before FROM");
      AddColumn(word);
      if (TakeChar(',')) continue;
      ExpectKeyword("FROM", "expected ',' or FROM after the column list");
      return;
    }
  }

  void AddColumn(std::string_view word) {
    for (std::size_t i = 0; i < kMaxRawDataColumns; ++i) {
      if (!EqualsIgnoringAsciiCase(word, kColumnNames[i])) continue;
      const auto column = static_cast<RawDataColumn>(i);
      const auto named = query_.columns();
      if (std::find(named.begin(), named.end(), column) != named.end()) {
        Fail("the column " + std::string(kColumnNames[i]) + " is named twice");
      }
      query_.column_storage[query_.column_count++] = column;
      return;
    }
    Fail("the column " + FoundOr(word) + " is not TimeStamp, Value, Quality or TagName");
  }

  void ParseConditions() {
    for (;;) {
      ParseCondition();
      if (AtEnd()) return;
      ExpectKeyword("AND", "expected AND between conditions");
    }
  }

  void ParseCondition() {
    const std::string_view word = TakeWord();
    for (const ConditionName& entry : kConditionNames) {
      if (!EqualsIgnoringAsciiCase(word, entry.name)) continue;
      bool& seen = seen_[static_cast<std::size_t>(entry.condition)];
      if (seen) {
        Fail(std::string(entry.condition == Condition::kTimeStamp ? "TimeStamp BETWEEN"
                                                                  : entry.name) +
             " is given twice");
      }
      seen = true;
      ParseConditionValue(entry.condition, entry.name);
      return;
    }
    if (word.empty()) Fail("expected a condition, found " + Found());
    Fail("unknown condition " + Quote(word) +
         "; allowed are RowCount, numberOfSamples, samplingMode, Direction, timezone, "
         "daylightsavingtime, TimeStamp BETWEEN and TagName");
  }

  void ParseConditionValue(Condition condition, std::string_view name) {
    if (condition == Condition::kTimeStamp) {
      ParseTimeWindow();
      return;
    }
    ExpectEquals(name);
    switch (condition) {
      case Condition::kRowCount:
        query_.row_count = ParseCount(name);
        break;
      case Condition::kNumberOfSamples:
        query_.number_of_samples = ParseCount(name);
        break;
      case Condition::kSamplingMode:
        query_.sampling_mode = ParseOption(name, "RawByNumber", "RawByTime") == 0
                                   ? SamplingMode::kRawByNumber
                                   : SamplingMode::kRawByTime;
        break;
      case Condition::kDirection:
        query_.direction = ParseOption(name, "Backward", "Forward") == 0 ? Direction::kBackward
                                                                         : Direction::kForward;
        break;
      case Condition::kTimezone:
        query_.timezone_bias_minutes = ParseBias();
        break;
      case Condition::kDaylightSaving:
        query_.daylight_saving = ParseTruth(name);
        break;
      case Condition::kTagName:
        ParseTagName();
        break;
      case Condition::kTimeStamp:
        break;
    }
  }

  std::int64_t ParseCount(std::string_view name) {
    const std::string_view token = TakeValueToken();
    const bool all_digits = !token.empty() && std::all_of(token.begin(), token.end(), IsDigit);
    if (!all_digits) {
      Fail(std::string(name) + " must be a whole number of 0 or more, found " +
           (token.empty() ? std::string("the end of the query") : Quote(token)));
    }
    std::int64_t value = 0;
    for (const char c : token) {
      if (value > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10) {
        Fail(std::string(name) + " " + Quote(token) + " is too large");
      }
      value = value * 10 + (c - '0');
    }
    return value;
  }

  std::int32_t ParseBias() {
    const std::string_view token = TakeValueToken();
    std::string_view digits = token;
    const bool negative = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+'))
      digits.remove_prefix(1);
    const bool all_digits = !digits.empty() && std::all_of(digits.begin(), digits.end(), IsDigit);
    // -2147483648 is in range: the 32-bit range is one larger below zero.
    const std::int64_t limit =
        std::int64_t{std::numeric_limits<std::int32_t>::max()} + (negative ? 1 : 0);
    std::int64_t value = 0;
    for (std::size_t i = 0; all_digits && i < digits.size(); ++i) {
      value = value * 10 + (digits[i] - '0');
      if (value > limit) break;
    }
    if (!all_digits || value > limit) {
      Fail("timezone must be a whole number of minutes, found " +
           (token.empty() ? std::string("the end of the query") : Quote(token)));
    }
    return static_cast<std::int32_t>(negative ? -value : value);
  }

  // Index 0 or 1 of the quoted option word that matches.
  int ParseOption(std::string_view name, std::string_view first, std::string_view second) {
    const std::size_t start = pos_;
    const std::optional<std::string_view> word = TakeQuoted();
    if (!word) {
      pos_ = start;
      Fail(std::string(name) + " must be '" + std::string(first) + "' or '" + std::string(second) +
           "' in apostrophes, found " + Found());
    }
    if (EqualsIgnoringAsciiCase(*word, first)) return 0;
    if (EqualsIgnoringAsciiCase(*word, second)) return 1;
    Fail(std::string(name) + " " + Quote(*word) + " is not " + std::string(first) + " or " +
         std::string(second));
  }

  bool ParseTruth(std::string_view name) {
    const std::string_view token = TakeValueToken();
    if (EqualsIgnoringAsciiCase(token, "true")) return true;
    if (EqualsIgnoringAsciiCase(token, "false")) return false;
    Fail(std::string(name) + " must be true or false, found " +
         (token.empty() ? std::string("the end of the query") : Quote(token)));
  }

  void ParseTimeWindow() {
    ExpectKeyword("BETWEEN", "expected BETWEEN after TimeStamp");
    query_.time_from = ParseTimeBound();
    ExpectKeyword("AND", "expected AND between the two TimeStamp bounds");
    query_.time_to = ParseTimeBound();
  }

  Timestamp ParseTimeBound() {
    const std::size_t start = pos_;
    const std::optional<std::string_view> literal = TakeQuoted();
    if (!literal) {
      pos_ = start;
      Fail("a TimeStamp bound must be 'yyyy-mm-dd hh:mm:ss' in apostrophes, found " + Found());
    }
    CivilTime civil;
    if (!ParseDateTimeLiteral(*literal, civil)) {
      Fail("the TimeStamp bound " + Quote(*literal) +
           " is not a valid date-time of the form yyyy-mm-dd hh:mm:ss");
    }
    return TimestampFromCivil(civil);
  }

  // The name is the rest of the text after the one blank that follows '=',
  // exactly as written. The exporter appends names unchanged, so nothing in
  // a name may be read as quoting or trimmed away: a name with apostrophes
  // or blanks at its ends is looked up as it is. The window must come
  // before: what follows TagName is the name, and a window pasted into an
  // option ahead of it would otherwise be taken for part of the name.
  void ParseTagName() {
    if (!seen_[static_cast<std::size_t>(Condition::kTimeStamp)]) {
      Fail(
          "the condition TimeStamp BETWEEN 'a' AND 'b' is missing before TagName; every query "
          "names its window before its tag");
    }
    if (pos_ < text_.size()) {
      if (text_[pos_] != ' ') Fail("expected one blank after 'TagName =', then the name");
      ++pos_;
    }
    query_.tag_name.assign(text_.substr(pos_));
    pos_ = text_.size();
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  bool seen_[kConditionCount] = {};
  RawDataQuery query_;
};

void AppendTimestamp(std::string& out, Timestamp value) {
  const CivilTime civil = CivilFromTimestamp(value);
  char buffer[40];
  const int length =
      std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", civil.year, civil.month,
                    civil.day, civil.hour, civil.minute, civil.second);
  out.append(buffer, static_cast<std::size_t>(length));
}

}  // namespace

std::int64_t RawDataQuery::EffectiveLimit() const {
  const std::int64_t samples = sampling_mode == SamplingMode::kRawByNumber ? number_of_samples : 0;
  if (row_count == 0) return samples;
  if (samples == 0) return row_count;
  return std::min(row_count, samples);
}

bool operator==(const RawDataQuery& a, const RawDataQuery& b) {
  const auto a_columns = a.columns();
  const auto b_columns = b.columns();
  return std::equal(a_columns.begin(), a_columns.end(), b_columns.begin(), b_columns.end()) &&
         a.row_count == b.row_count && a.number_of_samples == b.number_of_samples &&
         a.sampling_mode == b.sampling_mode && a.direction == b.direction &&
         a.timezone_bias_minutes == b.timezone_bias_minutes &&
         a.daylight_saving == b.daylight_saving && a.time_from == b.time_from &&
         a.time_to == b.time_to && a.tag_name == b.tag_name;
}

RawDataQuery ParseRawDataQuery(std::string_view text) { return QueryParser(text).Parse(); }

std::string_view RawDataColumnName(RawDataColumn column) {
  return kColumnNames[static_cast<std::size_t>(column)];
}

std::string RenderRawDataQuery(const RawDataQuery& query) {
  std::string out = "SELECT ";
  for (std::size_t i = 0; i < query.column_count; ++i) {
    if (i > 0) out += ", ";
    out += RawDataColumnName(query.column_storage[i]);
  }
  out += " FROM ihRawData WHERE RowCount = " + std::to_string(query.row_count);
  out += " AND numberOfSamples = " + std::to_string(query.number_of_samples);
  out += query.sampling_mode == SamplingMode::kRawByNumber ? " AND samplingMode = 'RawByNumber'"
                                                           : " AND samplingMode = 'RawByTime'";
  out += query.direction == Direction::kBackward ? " AND Direction = 'Backward'"
                                                 : " AND Direction = 'Forward'";
  out += " AND timezone = " + std::to_string(query.timezone_bias_minutes);
  out +=
      query.daylight_saving ? " AND daylightsavingtime = true" : " AND daylightsavingtime = false";
  if (query.time_from && query.time_to) {
    out += " AND TimeStamp BETWEEN '";
    AppendTimestamp(out, *query.time_from);
    out += "' AND '";
    AppendTimestamp(out, *query.time_to);
    out += "'";
  }
  out += " AND TagName = ";
  out += query.tag_name;
  return out;
}

}  // namespace quorvel
