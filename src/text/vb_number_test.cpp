#include "src/text/vb_number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include "src/platform/error.h"

namespace quorvel {
namespace {

// Runs `action`, expecting an Error with this number and description.
template <typename Action>
void ExpectError(Action action, int number, std::string_view description) {
  try {
    action();
    ADD_FAILURE() << "no error; expected: " << description;
  } catch (const Error& error) {
    EXPECT_EQ(error.number(), number);
    EXPECT_EQ(std::string(error.description()), description);
  }
}

struct ValCase {
  std::string_view text;
  double value;
};

constexpr ValCase kValCases[] = {
    // No number at all.
    {"", 0},
    {"abc", 0},
    {"-", 0},
    {".", 0},
    {"\r12", 0},  // a carriage return is not skipped
    // Plain decimals, reading up to the first character that cannot
    // continue the number.
    {"12", 12},
    {"  -12abc", -12},
    {"+5", 5},
    {"+-5", 0},
    {"2.5", 2.5},
    {".5", 0.5},
    {"5.", 5},
    {"1.2.3", 1.2},
    {"1,000", 1},
    {"0x10", 0},
    {"007", 7},
    {"-0", 0},
    // Blanks, tabs and line feeds are skipped anywhere.
    {"1 2 3", 123},
    {"\t\n 4\t2", 42},
    {"- 1 . 5", -1.5},
    {"1 e 3", 1000},
    // Exponents with E or D, in either case, with a sign.
    {"1e5", 1e5},
    {"1E+5", 1e5},
    {"2.5e-3", 2.5e-3},
    {"1d2", 100},
    {"1D-2", 0.01},
    {"1e", 1},
    {"1e+", 1},
    {"3e+x", 3},
    {"1e0000000000000000000000003", 1000},
    // Limits of the double range.
    {"1.7976931348623157e308", std::numeric_limits<double>::max()},
    {"4.9406564584124654e-324", std::numeric_limits<double>::denorm_min()},
    {"1e-400", 0},
    {"-1e-99999999999999999999", 0},
    // Correct rounding beyond the digits a double holds: the halfway point
    // between 2^53 and 2^53 + 2 goes to even, anything above it goes up.
    {"9007199254740993", 9007199254740992.0},
    {"9007199254740993.000000000000000000000000000000000000001", 9007199254740994.0},
    // Radix prefixes: 32-bit two's complement.
    {"&H10", 16},
    {"&hff", 255},
    {"& H FF", 255},
    {"&HFFg", 255},
    {"&H7FFFFFFF", 2147483647},
    {"&H80000000", -2147483648.0},
    {"&HFFFFFFFF", -1},
    {"&H0000000000FF", 255},
    {"&O17", 15},
    {"&o37777777777", -1},
    {"&O8", 0},
    {"&H", 0},
    {"&X12", 0},
    {"&12", 0},
    {"-&H10", 0},
};

TEST(VbValTest, ReadsTheNumberAtTheStart) {
  for (const ValCase& c : kValCases) {
    SCOPED_TRACE(testing::Message() << "text: '" << c.text << "'");
    const double value = VbVal(c.text);
    EXPECT_EQ(value, c.value);
    EXPECT_FALSE(std::signbit(value) && value == 0) << "negative zero";
  }
}

TEST(VbValTest, OverflowIsAnError) {
  ExpectError([] { VbVal("1e309"); }, kErrorOverflow,
              "Overflow: the number '1e309' is beyond the range of a double");
  ExpectError([] { VbVal("-1.7976931348623159e308"); }, kErrorOverflow,
              "Overflow: the number '-1.7976931348623159e308' is beyond the range of a double");
  ExpectError([] { VbVal("&H100000000"); }, kErrorOverflow,
              "Overflow: the number '&H100000000' does not fit in 32 bits");
  ExpectError([] { VbVal("&O40000000000"); }, kErrorOverflow,
              "Overflow: the number '&O40000000000' does not fit in 32 bits");
}

TEST(VbValTest, LongTextsAreReadWholeAndQuotedShort) {
  constexpr std::size_t kTenMegabytes = 10 * 1024 * 1024;
  EXPECT_EQ(VbVal(std::string(kTenMegabytes, '0') + "5"), 5);
  EXPECT_EQ(VbVal("0." + std::string(kTenMegabytes, '0') + "1"), 0);
  EXPECT_EQ(VbVal(std::string(kTenMegabytes, ' ') + "7"), 7);
  EXPECT_EQ(VbVal("1." + std::string(kTenMegabytes, '9')), 2);
  // A non-zero digit far beyond the kept digits still decides the rounding.
  EXPECT_EQ(VbVal("9007199254740993." + std::string(kTenMegabytes, '0') + "1"), 9007199254740994.0);
  EXPECT_EQ(VbVal("9007199254740993." + std::string(kTenMegabytes, '0')), 9007199254740992.0);
  ExpectError(
      [&] { VbVal("1" + std::string(kTenMegabytes, '0')); }, kErrorOverflow,
      "Overflow: the number '1" + std::string(39, '0') + "...' is beyond the range of a double");
  ExpectError([&] { VbVal("&H" + std::string(kTenMegabytes, 'F')); }, kErrorOverflow,
              "Overflow: the number '&H" + std::string(38, 'F') + "...' does not fit in 32 bits");
}

TEST(VbValTest, QuotedTextIsNotCutInsideACharacter) {
  // A two-byte character lies across the cut after 40 bytes.
  ExpectError([] { VbVal("&H" + std::string(37, 'F') + "\xC3\xA9"); }, kErrorOverflow,
              "Overflow: the number '&H" + std::string(37, 'F') + "...' does not fit in 32 bits");
}

TEST(RoundHalfEvenTest, HalvesGoToTheEvenNeighbour) {
  constexpr struct {
    double value;
    double rounded;
  } kCases[] = {
      {2.5, 2},
      {3.5, 4},
      {-2.5, -2},
      {-3.5, -4},
      {0.5, 0},
      {-0.5, 0},
      {1.5, 2},
      {2.4, 2},
      {2.6, 3},
      {-2.6, -3},
      {0, 0},
      {7, 7},
      {1e300, 1e300},
      {4503599627370495.5, 4503599627370496.0},
      {0.49999999999999994, 0},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(RoundHalfEven(c.value), c.rounded) << c.value;
  }
  EXPECT_EQ(RoundHalfEven(std::numeric_limits<double>::infinity()),
            std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(RoundHalfEven(std::nan(""))));
}

TEST(RoundToInt32Test, RoundsWithinTheRange) {
  constexpr struct {
    double value;
    std::int32_t rounded;
  } kCases[] = {
      {2.5, 2},
      {3.5, 4},
      {-2.5, -2},
      {2147483647, 2147483647},
      {2147483647.4, 2147483647},
      {-2147483648.0, -2147483647 - 1},
      {-2147483648.5, -2147483647 - 1},  // to the even neighbour, inside
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(RoundToInt32(c.value, "numberOfTags"), c.rounded) << c.value;
  }
}

TEST(RoundToInt32Test, OutsideTheRangeIsAnOverflow) {
  constexpr struct {
    double value;
    std::string_view shown;
  } kCases[] = {
      {2147483648.0, "2147483648"},
      {2147483647.5, "2147483647.5"},  // rounds up to 2147483648
      {-2147483649.0, "-2147483649"},
      {-2147483649.5, "-2147483649.5"},
      {1e12, "1e+12"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
  };
  for (const auto& c : kCases) {
    ExpectError([&] { RoundToInt32(c.value, "numberOfTags"); }, kErrorOverflow,
                "Overflow: numberOfTags is " + std::string(c.shown) +
                    ", which is outside -2147483648..2147483647");
  }
}

TEST(RoundToInt32Test, HexadecimalMinusOneIsInRange) {
  EXPECT_EQ(RoundToInt32(VbVal("&HFFFFFFFF"), "numberOfTags"), -1);
}

TEST(VbCInt16Test, ConvertsNumberTexts) {
  constexpr struct {
    std::string_view text;
    std::int16_t value;
  } kCases[] = {
      {"12", 12},
      {"0012", 12},
      {"  12  ", 12},
      {"-5", -5},
      {"+5", 5},
      {"2.5", 2},
      {"3.5", 4},
      {"-2.5", -2},
      {".5", 0},
      {"1.", 1},
      {"1e3", 1000},
      {"1D3", 1000},
      {"25E-1", 2},
      {"32767", 32767},
      {"-32768", -32768},
      {"32767.4", 32767},
      {"-32768.5", -32768},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(VbCInt16(c.text, "the month"), c.value) << c.text;
  }
}

TEST(VbCInt16Test, TextThatIsNotANumberIsATypeMismatch) {
  constexpr std::string_view kTexts[] = {
      "",    "  ",  "ab",  "1a",  "a1",  "-",   ".",   "+-1",  "1 2",   "1e",
      "1e+", "\t1", "1\t", "1,5", "&H1", "0x1", "- 1", "1..2", "1e2.5",
  };
  for (const std::string_view text : kTexts) {
    ExpectError([&] { VbCInt16(text, "the month"); }, kErrorTypeMismatch,
                "Type mismatch: the month is '" + std::string(text) + "', which is not a number");
  }
}

TEST(VbCInt16Test, OutsideTheRangeIsAnOverflow) {
  constexpr std::string_view kTexts[] = {"32768", "32767.5", "-32769", "-32768.6", "1e5", "1e999"};
  for (const std::string_view text : kTexts) {
    ExpectError(
        [&] { VbCInt16(text, "the year"); }, kErrorOverflow,
        "Overflow: the year is '" + std::string(text) + "', which is outside -32768..32767");
  }
}

}  // namespace
}  // namespace quorvel
