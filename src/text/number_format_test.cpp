#include "src/text/number_format.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace quorvel {
namespace {

template <typename Number>
std::string Shortest(Number value) {
  char text[kMaxNumberChars];
  return std::string(text, WriteShortest(text, value));
}

TEST(WriteShortestTest, WritesTheShortestTextAtTheValuesPrecision) {
  constexpr struct {
    double value;
    std::string_view text;
  } kDoubles[] = {
      {5, "5"},
      {-5, "-5"},
      {0, "0"},
      {0.1, "0.1"},
      {2.5, "2.5"},
      {1.0 / 3, "0.3333333333333333"},
      {123456789, "123456789"},
      {1e12, "1e+12"},
      {1e-7, "1e-07"},
      {static_cast<double>(0.1f), "0.10000000149011612"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {-std::numeric_limits<double>::min(), "-2.2250738585072014e-308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
  };
  for (const auto& c : kDoubles) EXPECT_EQ(Shortest(c.value), c.text);

  constexpr struct {
    float value;
    std::string_view text;
  } kFloats[] = {
      {5.0f, "5"},
      {0.1f, "0.1"},
      {-1.5f, "-1.5"},
      {16777217.0f, "16777216"},
      {3.4028235e38f, "3.4028235e+38"},
      {1e-45f, "1e-45"},
  };
  for (const auto& c : kFloats) EXPECT_EQ(Shortest(c.value), c.text);
}

TEST(WriteShortestTest, TextReadsBackToTheSameValue) {
  constexpr double kValues[] = {0.1, 1.0 / 3, 2.0 / 3, 1e-300, 123.456, 9007199254740993.0};
  for (const double value : kValues) {
    const std::string text = Shortest(value);
    double read = 0;
    std::from_chars(text.data(), text.data() + text.size(), read);
    EXPECT_EQ(read, value) << text;
  }
}

TEST(WriteShortestTest, SpecialValues) {
  EXPECT_EQ(Shortest(-0.0), "-0");
  EXPECT_EQ(Shortest(std::numeric_limits<double>::infinity()), "inf");
  EXPECT_EQ(Shortest(-std::numeric_limits<float>::infinity()), "-inf");
  EXPECT_EQ(Shortest(std::numeric_limits<double>::quiet_NaN()), "nan");
}

TEST(WriteIntegerTest, WritesDigitsAndSign) {
  constexpr struct {
    std::int64_t value;
    std::string_view text;
  } kCases[] = {
      {0, "0"},
      {42, "42"},
      {-42, "-42"},
      {std::numeric_limits<std::int64_t>::max(), "9223372036854775807"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
  };
  for (const auto& c : kCases) {
    char text[kMaxNumberChars];
    EXPECT_EQ(std::string_view(text, WriteInteger(text, c.value) - text), c.text);
  }
}

TEST(LogNumberTest, FramesTheDigitsWithSignAndBlank) {
  EXPECT_EQ(LogNumber(0), " 0 ");
  EXPECT_EQ(LogNumber(-3), "-3 ");
  EXPECT_EQ(LogNumber(12345), " 12345 ");
  EXPECT_EQ(LogNumber(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808 ");
}

TEST(LogRealTest, PlainNotationWithAtMostSixDecimals) {
  constexpr struct {
    double value;
    std::string_view text;
  } kCases[] = {
      {0.25, " 0.25 "},
      {3, " 3 "},
      {0, " 0 "},
      {-0.0, " 0 "},
      {0.0000004, " 0 "},
      {-0.0000004, " 0 "},
      {0.0000006, " 0.000001 "},
      {-1.5, "-1.5 "},
      {100, " 100 "},
      {12.3456789, " 12.345679 "},
      {1e20, " 100000000000000000000 "},
      {std::numeric_limits<double>::infinity(), " inf "},
  };
  for (const auto& c : kCases) EXPECT_EQ(LogReal(c.value), c.text) << c.value;
  EXPECT_EQ(LogReal(std::numeric_limits<double>::max()).size(), 311u);
}

}  // namespace
}  // namespace quorvel
