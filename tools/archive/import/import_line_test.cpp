/*
 * Tests the reading of import files in three steps: the header line gives the form and the
 * columns, a sample line is split into an ImportLine, and its FieldValue is converted to what a
 * tag's type stores. Cases sit in tables run by loops, and the input is streamed into the
 * expectations so that a failure names its row. Refusals are mostly compared with the whole
 * message, so rewording one in the importer means changing it here too. The conversion tests build
 * their FieldValues by hand and do not depend on the parsers. Inputs are string literals, which
 * outlive the views taken from them.
 */
#include "tools/archive/import/import_line.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <limits>

#include "src/platform/error.h"
#include "src/platform/testing/error_of.h"
#include "src/time/utc_time.h"

namespace quorvel {
namespace {

using test_support::ErrorOf;
using Kind = FieldValue::Kind;

// The base the expected times are counted from, 1,518,566,400,000,000 microseconds. The LL suffix
// makes the product 64 bits wide; it would not fit in 32.
constexpr std::int64_t kFeb14 = 1518566400LL * kMicrosPerSecond;  // 2018-02-14T00:00:00Z

// The export header is found even when the delimiter is ';', because that form has commas whatever
// --delimiter says. In the row with the byte order mark, the escape \xBF ends only because 't' is
// not a hex digit; a name starting with a to f there would be swallowed by the escape and need a
// split literal.
TEST(ImportHeaderTest, TellsTheFormsApart) {
  const struct {
    const char* line;
    char delimiter;
    ImportForm form;
    // Stays true for the export rows, as that form has the quality in its fixed set of columns;
    // only the plain rows can vary it.
    bool has_quality;
  } cases[] = {
      {"tagName, TimeStamp, Value, Quality", ',', ImportForm::kExport, true},
      {"\xEF\xBB\xBFtagName, TimeStamp, Value, Quality", ',', ImportForm::kExport, true},
      {"tagName,TimeStamp,Value,Quality", ',', ImportForm::kExport, true},
      {" tagName ,\tTimeStamp,  Value,Quality ", ',', ImportForm::kExport, true},
      {"tagName, TimeStamp, Value, Quality", ';', ImportForm::kExport, true},
      {"tag,time,value", ',', ImportForm::kPlain, false},
      {"tag,time,value,quality", ',', ImportForm::kPlain, true},
      {"Tag, Time , VALUE,Quality", ',', ImportForm::kPlain, true},
      {"tag; time ;value", ';', ImportForm::kPlain, false},
      {"tag\ttime\tvalue\tquality", '\t', ImportForm::kPlain, true},
  };
  for (const auto& c : cases) {
    const ImportHeader header = ParseImportHeader(c.line, c.delimiter);
    EXPECT_EQ(header.form, c.form) << c.line;
    EXPECT_EQ(header.has_quality, c.has_quality) << c.line;
  }
  // Near misses under the default comma: the export names in lower case fit neither form, since
  // the export spelling is exact and the plain form wants 'time', not 'timestamp'. Columns that
  // are too few, too many or in another order are refused as well, and so is a sample line
  // standing where the header should be.
  for (const char* line :
       {"", "tagname, timestamp, value, quality", "tag,time", "tag,value,time",
        "tag,time,value,quality,extra", "\"FIC101.PV\",\"2018-02-14 00:00:10\""}) {
    EXPECT_THROW(ParseImportHeader(line), Error) << line;
  }
}

// The advice depends on which form the names match once another separator is tried. A plain header
// only needs the right --delimiter, but an export header with ';' is sent back, as that form is
// read with commas only. Blanks do not count as a separator, so 'tag time value' gets the general
// message, whose plain examples use the delimiter in force, here ';'.
TEST(ImportHeaderTest, AHeaderSeparatedOtherwiseNamesTheDelimiterOption) {
  const struct {
    const char* line;
    char delimiter;
    // Holds both ways of naming a delimiter: the running text says 'tabs' and 'commas', the option
    // is written as tab or ','.
    const char* message;
  } cases[] = {
      {"tag;time;value", ',',
       "the first line 'tag;time;value' is a plain header separated by ';', not by commas: "
       "import the file with --delimiter ';'"},
      {"Tag\tTime\tValue\tQuality", ',',
       "the first line 'Tag\tTime\tValue\tQuality' is a plain header separated by tabs, not by "
       "commas: import the file with --delimiter tab"},
      {"tag,time,value", ';',
       "the first line 'tag,time,value' is a plain header separated by commas, not by ';': "
       "import the file with --delimiter ','"},
      {"tagName; TimeStamp; Value; Quality", ',',
       "the first line 'tagName; TimeStamp; Value; Quality' is an export file's header separated "
       "by ';' (saved again by a spreadsheet program?); Quorvel export files are read as Quorvel "
       "writes them, separated by commas: import the file as it was exported, or make it a plain "
       "file (header 'tag;time;value;quality') and import it with --delimiter ';'"},
      {"tag time value", ';',
       "the first line 'tag time value' is not a header this program reads: write 'tagName, "
       "TimeStamp, Value, Quality' for a Quorvel export file, or 'tag;time;value' or "
       "'tag;time;value;quality' for a plain file with ISO 8601 times"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorOf([&] { ParseImportHeader(c.line, c.delimiter); }), c.message) << c.line;
  }
}

// The lines are raw strings, so double quotes stand as they do in a file and the outer parentheses
// are not part of the line. A new row whose line holds a closing parenthesis followed by a double
// quote would end the literal early and needs a raw string delimiter.
TEST(ExportLineTest, ReadsEveryValueKind) {
  const struct {
    const char* line;
    Kind kind;
    // Only text loses its surrounding quotes; the #...# kinds keep their marks. The text row with
    // on, "really" ends in two double quotes, of which just the last is the field's own.
    const char* text;
    // 06:30 on 13 February is 17 h 30 min before kFeb14. A time without a date is placed on the
    // day 25569 days before 1970-01-01, which is 1899-12-30, so its result is negative. The 0 in
    // the other rows is a filler.
    std::int64_t time_us;  // of a date-time value
  } cases[] = {
      {R"("T1","2018-02-14 00:00:10",12.5,"Good NonSpecific")", Kind::kNumber, "12.5", 0},
      {R"("T1","2018-02-14 00:00:10",-3,"Good NonSpecific")", Kind::kNumber, "-3", 0},
      {R"("T1","2018-02-14 00:00:10",1e+20,"Good NonSpecific")", Kind::kNumber, "1e+20", 0},
      {R"("T1","2018-02-14 00:00:10","on, "really"",192)", Kind::kText, R"(on, "really")", 0},
      {R"("T1","2018-02-14 00:00:10","",192)", Kind::kText, "", 0},
      {R"("T1","2018-02-14 00:00:10",#TRUE#,"Good NonSpecific")", Kind::kBool, "#TRUE#", 0},
      {R"("T1","2018-02-14 00:00:10",#NULL#,"Bad NotConnected")", Kind::kNull, "#NULL#", 0},
      {R"("T1","2018-02-14 00:00:10",#ERROR 13#,"Bad")", Kind::kError, "#ERROR 13#", 0},
      {R"("T1","2018-02-14 00:00:10",,"Good NonSpecific")", Kind::kEmpty, "", 0},
      {R"("T1","2018-02-14 00:00:10",#2018-02-13 06:30:00#,"Good")", Kind::kDateTime,
       "#2018-02-13 06:30:00#", kFeb14 - 17 * kMicrosPerHour - 30 * kMicrosPerMinute},
      {R"("T1","2018-02-14 00:00:10",#2018-02-13#,"Good")", Kind::kDateTime, "#2018-02-13#",
       kFeb14 - kMicrosPerDay},
      {R"("T1","2018-02-14 00:00:10",#06:30:00#,"Good")", Kind::kDateTime, "#06:30:00#",
       -25569LL * kMicrosPerDay + 6 * kMicrosPerHour + 30 * kMicrosPerMinute},
  };
  for (const auto& c : cases) {
    const ImportLine line = ParseExportLine(c.line);
    EXPECT_EQ(line.tag, "T1") << c.line;
    EXPECT_EQ(line.time_us, kFeb14 + 10 * kMicrosPerSecond) << c.line;
    EXPECT_EQ(line.value.kind, c.kind) << c.line;
    EXPECT_EQ(line.value.text, c.text) << c.line;
    // The row's time is checked for each line above, but the value's own time means something only
    // for this kind.
    if (c.kind == Kind::kDateTime) {
      EXPECT_EQ(line.value.time_us, c.time_us) << c.line;
    }
  }
}

// Shows why the line is read from both ends. In the row with A","B the first "," is followed by B,
// not by a time stamp, so the tag runs on to the next one. In the row with two time stamps the
// first match wins, and the second stamp becomes the text value.
TEST(ExportLineTest, ReadsTagsAndQualitiesFromBothEnds) {
  const struct {
    const char* line;
    const char* tag;
    // An unquoted number is expected as an integer and a quoted quality as text, even when empty.
    // The quality "Bad," ends in a comma and its closing quote, which must not be mistaken for the
    // start of the quality; the search has to leave the closing quote out.
    StoredQuality quality;
  } cases[] = {
      {R"("FIC101.PV","2018-02-14 00:00:10",1,"Good NonSpecific")", "FIC101.PV",
       std::string_view("Good NonSpecific")},
      {R"("A","B","2018-02-14 00:00:10",1,"Good")", R"(A","B)", std::string_view("Good")},
      {R"("x","2018-02-14 00:00:10","2018-02-14 00:00:10","Good")", "x", std::string_view("Good")},
      {R"("T","2018-02-14 00:00:10",1,192)", "T", std::int64_t{192}},
      {R"("T","2018-02-14 00:00:10","a,"b",0)", "T", std::int64_t{0}},
      {R"("T","2018-02-14 00:00:10",1,-1)", "T", std::int64_t{-1}},
      {R"("T","2018-02-14 00:00:10",1,"")", "T", std::string_view("")},
      {R"("T","2018-02-14 00:00:10",1,"Bad,")", "T", std::string_view("Bad,")},
  };
  for (const auto& c : cases) {
    const ImportLine line = ParseExportLine(c.line);
    EXPECT_EQ(line.tag, c.tag) << c.line;
    EXPECT_EQ(line.quality, c.quality) << c.line;
  }
  // A text value holding `,"` stays whole: the quality starts at the last one.
  const ImportLine text = ParseExportLine(R"("T","2018-02-14 00:00:10","a,"b","Good")");
  EXPECT_EQ(text.value.text, R"(a,"b)");
  EXPECT_EQ(text.quality, StoredQuality(std::string_view("Good")));
}

// Neither a zone nor daylight saving is applied here: 01:00:10 comes out as kFeb14 plus 1 h 10 s,
// and shown_time stays true so that the caller knows it still has to place the time. The date-time
// value is left as written in the same way.
TEST(ExportLineTest, LeavesShownTimesAsWritten) {
  const ImportLine line = ParseExportLine(R"("T","2018-02-14 01:00:10",#2018-02-14 01:00:00#,1)");
  EXPECT_EQ(line.time_us, kFeb14 + kMicrosPerHour + 10 * kMicrosPerSecond);
  EXPECT_TRUE(line.shown_time);
  EXPECT_EQ(line.value.time_us, kFeb14 + kMicrosPerHour);
}

// A time without seconds and the 30th of February give the same message, because the search for
// the end of the tag passes over whatever is not a real time stamp and then finds none. With 12,5
// the quality is taken from the end first, so the extra comma lands in the value and it is the
// value that is refused.
TEST(ExportLineTest, RefusesMalformedLinesSayingWhy) {
  const struct {
    const char* line;
    const char* message;
  } cases[] = {
      {R"(T1,"2018-02-14 00:00:10",1,"Good")",
       "the line does not start with a tag name in double quotes"},
      {R"("T1","2018-02-14 00:00",1,"Good")",
       "no time stamp found: after the tag name in double quotes an export line has the time in "
       "double quotes as \"yyyy-MM-dd HH:mm:ss\" (a real date and time), then a comma"},
      {R"("T1","2018-02-30 00:00:10",1,"Good")",
       "no time stamp found: after the tag name in double quotes an export line has the time in "
       "double quotes as \"yyyy-MM-dd HH:mm:ss\" (a real date and time), then a comma"},
      {R"("T1","2018-02-14 00:00:10",1)",
       "the quality is missing: an export line ends with a value, a comma and the quality"},
      {R"("T1","2018-02-14 00:00:10",12,5,"Good")",
       "the value 12,5 is neither a number (with a period as decimal separator) nor text in "
       "double quotes nor a #...# value"},
      {R"("T1","2018-02-14 00:00:10",#MAYBE#,"Good")",
       "the value #MAYBE# is not one an export file writes: #TRUE#, #FALSE#, #NULL#, #ERROR n#, "
       "or a date-time as #yyyy-mm-dd hh:mm:ss#, #yyyy-mm-dd# or #hh:mm:ss#"},
      {R"("T1","2018-02-14 00:00:10",1,Good)",
       "the quality Good is neither text in double quotes nor a whole number"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorOf([&] { ParseExportLine(c.line); }), c.message) << c.line;
  }
}

// An empty quality and a missing quality column both give kGoodQuality. Quoting is kept apart from
// the text, since a quoted empty value and an unquoted one are stored differently, and a quoted
// 192 is a quality text where a bare one is a number.
TEST(PlainLineTest, SplitsQuotedAndUnquotedFields) {
  const struct {
    const char* line;
    bool has_quality;
    const char* tag;
    const char* value;
    bool quoted;
    StoredQuality quality;
  } cases[] = {
      {"FIC101.PV,2024-03-01T00:00:05Z,12.5", false, "FIC101.PV", "12.5", false, kGoodQuality},
      {"FIC101.PV, 2024-03-01T00:00:05Z , 12.5 ", false, "FIC101.PV", "12.5", false, kGoodQuality},
      {R"("A,B",2024-03-01T00:00:05Z,"say ""hi""")", false, "A,B", R"(say "hi")", true,
       kGoodQuality},
      {"T,2024-03-01T00:00:05Z,,", true, "T", "", false, kGoodQuality},
      {R"(T,2024-03-01T00:00:05Z,"",Bad NotConnected)", true, "T", "", true,
       std::string_view("Bad NotConnected")},
      {"T,2024-03-01T00:00:05Z,1,192", true, "T", "1", false, std::int64_t{192}},
      {R"(T,2024-03-01T00:00:05Z,1,"192")", true, "T", "1", false, std::string_view("192")},
  };
  for (const auto& c : cases) {
    // Must live as long as `line`: a field such as "say ""hi""" differs from the bytes in the line
    // once its doubled quotes are reduced, so its view points into the parser's own buffer.
    PlainLineParser parser(ImportHeader{ImportForm::kPlain, c.has_quality});
    const ImportLine line = parser.Parse(c.line);
    EXPECT_EQ(line.tag, c.tag) << c.line;
    // 1709251200 is midnight UTC on 2024-03-01, plus the 5 seconds of the input.
    EXPECT_EQ(line.time_us, 1709251205LL * kMicrosPerSecond) << c.line;
    EXPECT_EQ(line.value.kind, Kind::kPlain) << c.line;
    EXPECT_EQ(line.value.text, c.value) << c.line;
    EXPECT_EQ(line.value.quoted, c.quoted) << c.line;
    EXPECT_EQ(line.quality, c.quality) << c.line;
  }
}

// With ';' or '|' a comma is ordinary text, so 12,5 needs no quotes. The tab rows guard the rule
// that a tab delimiter is not a blank: if it were skipped as one, the empty value would vanish and
// Bad would move into its place. A delimiter at the end of the line leaves an empty quality, which
// counts as good.
TEST(PlainLineTest, SplitsAtTheDelimiter) {
  const struct {
    const char* line;
    char delimiter;
    const char* value;
    StoredQuality quality;
  } cases[] = {
      {"T;2024-03-01T00:00:05Z;12,5;Bad", ';', "12,5", std::string_view("Bad")},
      {"T ; 2024-03-01T00:00:05Z ; \"a;b\" ; 192", ';', "a;b", std::int64_t{192}},
      {"T\t2024-03-01T00:00:05Z\t\tBad", '\t', "", std::string_view("Bad")},
      {"T\t2024-03-01T00:00:05Z\t \t Bad ", '\t', "", std::string_view("Bad")},
      {"T|2024-03-01T00:00:05Z|1,5|", '|', "1,5", kGoodQuality},
  };
  for (const auto& c : cases) {
    PlainLineParser parser(ImportHeader{ImportForm::kPlain, true}, c.delimiter);
    const ImportLine line = parser.Parse(c.line);
    EXPECT_EQ(line.tag, "T") << c.line;
    EXPECT_EQ(line.time_us, 1709251205LL * kMicrosPerSecond) << c.line;
    EXPECT_EQ(line.value.text, c.value) << c.line;
    EXPECT_EQ(line.quality, c.quality) << c.line;
  }
  // A header without a quality column makes the fourth field one too many. The message spells the
  // header with the file's own delimiter, and it leaves out the hint about --decimal-comma that
  // the comma form gets in the next test.
  PlainLineParser semicolons(ImportHeader{ImportForm::kPlain, false}, ';');
  EXPECT_EQ(ErrorOf([&] { semicolons.Parse("T;2024-03-01T00:00:05Z;a;b"); }),
            "the line has 4 fields; the header names 3 (tag;time;value); a value that holds a ';' "
            "must be in double quotes");
  // The column names in the message are joined by real tab characters, while the delimiter itself
  // is called 'a tab'.
  PlainLineParser tabs(ImportHeader{ImportForm::kPlain, false}, '\t');
  EXPECT_EQ(ErrorOf([&] { tabs.Parse("T\t2024-03-01T00:00:05Z\ta\tb"); }),
            "the line has 4 fields; the header names 3 (tag\ttime\tvalue); a value that holds a "
            "tab must be in double quotes");
}

// Too few fields get no advice on quoting, as a delimiter inside a value can only add fields.
// Fields are counted from 1 in messages, so the value is field 3.
TEST(PlainLineTest, RefusesMalformedLinesSayingWhy) {
  const struct {
    const char* line;
    const char* message;
  } cases[] = {
      {"T,2024-03-01T00:00:05Z", "the line has 2 fields; the header names 3 (tag,time,value)"},
      {"T,2024-03-01T00:00:05Z,1,Good",
       "the line has 4 fields; the header names 3 (tag,time,value); a value that holds a comma "
       "must be in double quotes (a number with a decimal comma too, read with --decimal-comma)"},
      {R"(T,2024-03-01T00:00:05Z,"open)", "a double quote opens a field but none closes it"},
      {R"(T,2024-03-01T00:00:05Z,"a"b)", "text follows the closing double quote of field 3"},
      {"T,01.03.2024 00:00:05,1",
       "'01.03.2024 00:00:05' is not an ISO 8601 time; write it as 2024-03-01T00:00:05Z, with an "
       "optional fraction of a second and a zone such as Z or +01:00 (without a zone: UTC, or "
       "shown time with --timezone or --daylight-saving)"},
  };
  for (const auto& c : cases) {
    // Without a quality column, so that the row ending in Good has a field too many; with one it
    // would be a valid line.
    PlainLineParser parser(ImportHeader{ImportForm::kPlain, false});
    EXPECT_EQ(ErrorOf([&] { parser.Parse(c.line); }), c.message) << c.line;
  }
}

// Builds an export field without the parser. `real` is filled for numbers as the parser would
// leave it, but `boolean` and `time_us` keep their defaults and must be set by the caller. `text`
// is a view, so the argument has to outlive the result; the callers pass literals.
FieldValue Export(Kind kind, const char* text) {
  FieldValue value;
  value.kind = kind;
  value.text = text;
  if (kind == Kind::kNumber) value.real = std::strtod(text, nullptr);
  return value;
}

// Leaves `real` at 0, as only the number kind fills it, so a plain number has to be read from its
// text during conversion.
FieldValue Plain(const char* text, bool quoted = false) {
  FieldValue value = Export(Kind::kPlain, text);
  value.quoted = quoted;
  return value;
}

// Covers what each type stores: bool as 1 or 0, date-times as microseconds in UTC, whole numbers
// as 64-bit integers, with 1e3 accepted as 1000. A float tag rounds to float precision first, so
// 0.1 is expected as 0.1f widened to double, which differs from the double 0.1. The largest int64
// must come out exact although a double can only hold it rounded up to 2^63, so the text has to be
// read and not just `real`.
TEST(ConvertValueTest, StoresValuesThatFitTheType) {
  FieldValue when = Export(Kind::kDateTime, "#2018-02-14#");
  when.time_us = kFeb14;
  FieldValue yes = Export(Kind::kBool, "#TRUE#");
  yes.boolean = true;
  const struct {
    FieldValue value;
    ValueType type;
    // std::monostate stands for NULL. An unquoted empty field or #NULL# gives it even for a text
    // tag, while the quoted ones are stored as the empty text and the text #NULL#.
    StoredValue expected;
  } cases[] = {
      {Export(Kind::kNumber, "12.5"), ValueType::kFloat, 12.5},
      {Export(Kind::kNumber, "0.1"), ValueType::kFloat, static_cast<double>(0.1f)},
      {Export(Kind::kNumber, "0.1"), ValueType::kDouble, 0.1},
      {Export(Kind::kNumber, "-3"), ValueType::kDouble, -3.0},
      {Export(Kind::kNumber, "inf"), ValueType::kDouble, std::numeric_limits<double>::infinity()},
      {Export(Kind::kNumber, "-32768"), ValueType::kInt16, std::int64_t{-32768}},
      {Export(Kind::kNumber, "2147483647"), ValueType::kInt32, std::int64_t{2147483647}},
      {Export(Kind::kNumber, "9223372036854775807"), ValueType::kInt64,
       std::numeric_limits<std::int64_t>::max()},
      {Export(Kind::kNumber, "1e3"), ValueType::kInt32, std::int64_t{1000}},
      {Export(Kind::kText, "RUNNING"), ValueType::kText, std::string_view("RUNNING")},
      {yes, ValueType::kBool, std::int64_t{1}},
      {when, ValueType::kDateTime, kFeb14},
      {Export(Kind::kNull, "#NULL#"), ValueType::kInt16, std::monostate{}},
      {Plain("12.5"), ValueType::kFloat, 12.5},
      {Plain("+7"), ValueType::kInt64, std::int64_t{7}},
      {Plain("TRUE"), ValueType::kBool, std::int64_t{1}},
      {Plain("0"), ValueType::kBool, std::int64_t{0}},
      {Plain("2018-02-14T01:00:00+01:00"), ValueType::kDateTime, kFeb14},
      {Plain("12.5"), ValueType::kText, std::string_view("12.5")},
      {Plain(""), ValueType::kFloat, std::monostate{}},
      {Plain("", true), ValueType::kText, std::string_view("")},
      {Plain("#NULL#"), ValueType::kFloat, std::monostate{}},
      {Plain("#NULL#"), ValueType::kText, std::monostate{}},
      {Plain("#NULL#", true), ValueType::kText, std::string_view("#NULL#")},
      {Export(Kind::kEmpty, ""), ValueType::kText, std::monostate{}},
      {Export(Kind::kEmpty, ""), ValueType::kInt32, std::monostate{}},
  };
  for (const auto& c : cases) {
    // The default reading has no shown_to_utc, so shown time is taken as UTC and `when` is stored
    // unchanged as kFeb14.
    EXPECT_EQ(ConvertValue(c.value, c.type), c.expected)
        << c.value.text << " as " << ValueTypeName(c.type);
  }
}

// The comma setting touches numbers only, so 1.5 still goes to a text tag as written. 1000,0 fits
// an integer type because its fraction is zero.
TEST(ConvertValueTest, ReadsPlainNumbersWithADecimalComma) {
  ValueReading comma;
  comma.decimal_comma = true;
  const struct {
    const char* text;
    ValueType type;
    StoredValue expected;
  } cases[] = {
      {"12,5", ValueType::kDouble, 12.5},
      {"-1,5e3", ValueType::kDouble, -1500.0},
      {"0,1", ValueType::kFloat, static_cast<double>(0.1f)},
      {"7", ValueType::kInt16, std::int64_t{7}},
      {"1000,0", ValueType::kInt32, std::int64_t{1000}},
      {"", ValueType::kDouble, std::monostate{}},
      {"1.5", ValueType::kText, std::string_view("1.5")},  // text is taken as it is
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ConvertValue(Plain(c.text), c.type, comma), c.expected) << c.text;
  }
  // A period is refused outright and not skipped as a separator of thousands, so 1.234,5 is not
  // read as 1234,5. The messages put the value in single quotes while it could not be read as a
  // number; 2,5 was read as one and fails only for not being whole, so it stands bare.
  const struct {
    const char* text;
    ValueType type;
    const char* message;
  } refused[] = {
      {"1.5", ValueType::kDouble,
       "the value '1.5' holds a period, but with --decimal-comma a number has a comma as decimal "
       "separator and no separator of thousands"},
      {"1.234,5", ValueType::kDouble,
       "the value '1.234,5' holds a period, but with --decimal-comma a number has a comma as "
       "decimal separator and no separator of thousands"},
      {"1,2,3", ValueType::kFloat,
       "the value '1,2,3' is not a number (with a comma as decimal separator), as a tag of type "
       "float needs"},
      {"2,5", ValueType::kInt16,
       "the value 2,5 is not a whole number, as a tag of type int16 needs"},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(ErrorOf([&] { ConvertValue(Plain(c.text), c.type, comma); }), c.message) << c.text;
  }
}

// An export field's kind must agree with the tag's type, so the number 1 is refused for bool and
// the text "12.5" for float, although the plain form would accept both characters as written.
// 9223372036854775808 is one above the int64 maximum and is reported as not whole, unlike 32768
// for int16, which gets the range. 1e39 is beyond the largest float, about 3.4e38. Infinity can be
// stored but nan cannot, and only the plain form's message for it offers an empty value. The
// --decimal-comma hint appears for 12,5 but not for abc.
TEST(ConvertValueTest, RefusesValuesThatDoNotFitSayingWhy) {
  const struct {
    FieldValue value;
    ValueType type;
    const char* message;
  } cases[] = {
      {Export(Kind::kNumber, "12.5"), ValueType::kText,
       "the value 12.5 is a number, but the tag is of type text"},
      {Export(Kind::kNumber, "12.5"), ValueType::kInt32,
       "the value 12.5 is not a whole number, as a tag of type int32 needs"},
      {Export(Kind::kNumber, "32768"), ValueType::kInt16,
       "the value 32768 is outside the range of type int16 (-32768 to 32767)"},
      {Export(Kind::kNumber, "9223372036854775808"), ValueType::kInt64,
       "the value 9223372036854775808 is not a whole number, as a tag of type int64 needs"},
      {Export(Kind::kNumber, "1e39"), ValueType::kFloat,
       "the value 1e39 is outside the range of type float"},
      {Export(Kind::kNumber, "nan"), ValueType::kDouble,
       "the value nan (not a number) cannot be stored; write #NULL# or leave the sample out"},
      {Plain("nan"), ValueType::kDouble,
       "the value nan (not a number) cannot be stored; write #NULL# or an empty value or leave "
       "the sample out"},
      {Plain("#NULL#", true), ValueType::kFloat,
       "the value '#NULL#' is not a number (with a period as decimal separator), as a tag of type "
       "float needs"},
      {Export(Kind::kNumber, "1"), ValueType::kBool,
       "the value 1 is a number, but the tag is of type bool"},
      {Export(Kind::kText, "12.5"), ValueType::kFloat,
       "the value \"12.5\" is text, but the tag is of type float"},
      {Export(Kind::kBool, "#TRUE#"), ValueType::kInt16,
       "the value #TRUE# is of type bool, but the tag is of type int16"},
      {Export(Kind::kDateTime, "#2018-02-14#"), ValueType::kText,
       "the value #2018-02-14# is of type datetime, but the tag is of type text"},
      {Export(Kind::kError, "#ERROR 13#"), ValueType::kFloat,
       "the value #ERROR 13# cannot be imported, as the archive keeps no error values; write "
       "#NULL# (or leave the value empty) for a sample without a value, or leave the line out"},
      {Plain("abc"), ValueType::kDouble,
       "the value 'abc' is not a number (with a period as decimal separator), as a tag of type "
       "double needs"},
      {Plain("12,5"), ValueType::kFloat,
       "the value '12,5' is not a number (with a period as decimal separator), as a tag of type "
       "float needs; for numbers with a decimal comma, import with --decimal-comma"},
      {Plain("yes"), ValueType::kBool,
       "the value 'yes' is not true, false, 1 or 0, as a tag of type bool needs"},
      {Plain("x1"), ValueType::kInt32,
       "the value 'x1' is not a number, as a tag of type int32 needs"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorOf([&] { ConvertValue(c.value, c.type); }), c.message)
        << c.value.text << " as " << ValueTypeName(c.type);
  }
}

}  // namespace
}  // namespace quorvel
