#include "src/time/date_stamp.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "src/platform/error.h"

namespace quorvel {
namespace {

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

TEST(ParseDateStampTest, ReadsTheFiveParts) {
  const struct {
    std::string_view text;
    CivilTime civil;
  } kCases[] = {
      {"201803050709", {2018, 3, 5, 7, 9}},
      {"201803050000", {2018, 3, 5, 0, 0}},
      {"189912300000", {1899, 12, 30, 0, 0}},
      {"010001010000", {100, 1, 1, 0, 0}},
      {"999912312359", {9999, 12, 31, 23, 59}},
      // Out-of-range parts roll over.
      {"201802300000", {2018, 3, 2, 0, 0}},  // not a leap year
      {"201602300000", {2016, 3, 1, 0, 0}},  // a leap year
      {"201713010000", {2018, 1, 1, 0, 0}},
      {"201801320000", {2018, 2, 1, 0, 0}},
      {"201803000000", {2018, 2, 28, 0, 0}},
      {"201812312400", {2019, 1, 1, 0, 0}},
      {"201803059999", {2018, 3, 9, 4, 39}},
      {"201800000000", {2017, 11, 30, 0, 0}},
      // Each part is read as a number: blanks, signs, fractions.
      {"2018 3 5 7 9", {2018, 3, 5, 7, 9}},
      {" 201-1050000", {200, 11, 5, 0, 0}},
      {"2018+305.5.5", {2018, 3, 5, 0, 0}},  // ".5" rounds to the even 0
      {"2018031.0709", {2018, 3, 1, 7, 9}},
  };
  for (const auto& c : kCases) {
    const SerialDate value = ParseDateStamp(c.text);
    EXPECT_EQ(ToCivil(value), c.civil) << c.text;
    EXPECT_EQ(value, SerialDateFromCivil(c.civil.year, c.civil.month, c.civil.day, c.civil.hour,
                                         c.civil.minute, 0))
        << c.text;
  }
}

TEST(ParseDateStampTest, TextOfAnotherLengthIsADateFormatError) {
  // The length counts bytes: the last text has 12 characters in 13 bytes.
  constexpr std::string_view kTexts[] = {
      "",
      "20180305070",
      "2018030507090",
      "2018-03-05 07:09",
      "201803050709 ",
      "\xC3\xA9"
      "20180305070",
  };
  for (const std::string_view text : kTexts) {
    ExpectError([&] { ParseDateStamp(text); }, kErrorDateFormat,
                "Date format should be yyyyMMddHHmm.");
  }
}

TEST(ParseDateStampTest, PartThatIsNotANumberIsATypeMismatch) {
  const struct {
    std::string_view text;
    std::string_view part;
    std::string_view part_text;
  } kCases[] = {
      {"abcd03050709", "year", "abcd"},
      {"2018ab050709", "month", "ab"},
      {"201803 x0709", "day", " x"},
      {"20180305\t709", "hour", "\t7"},
      {"2018030507  ", "minute", "  "},
      {"\xC3\xA9"
       "2018030507",
       "year",
       "\xC3\xA9"
       "20"},
  };
  for (const auto& c : kCases) {
    ExpectError([&] { ParseDateStamp(c.text); }, kErrorTypeMismatch,
                "Type mismatch: the " + std::string(c.part) + " of the date stamp '" +
                    std::string(c.text) + "' is '" + std::string(c.part_text) +
                    "', which is not a number");
  }
}

TEST(ParseDateStampTest, YearOutsideTheHostsRangeIsAnError) {
  const struct {
    std::string_view text;
    int year;
  } kCases[] = {
      {"009912310000", 99},    {"000101010000", 1},     {"-99901010000", -999},
      {"999912312400", 10000}, {"999913010000", 10000}, {"999999999999", 10007},
  };
  for (const auto& c : kCases) {
    ExpectError([&] { ParseDateStamp(c.text); }, 0,
                "The date stamp '" + std::string(c.text) + "' lies in the year " +
                    std::to_string(c.year) + "; dates must lie in the years 100 to 9999");
  }
  // Roll-over back into the range is accepted.
  EXPECT_EQ(ToCivil(ParseDateStamp("009913010000")).year, 100);
}

TEST(FormatDateStampTest, WritesTheStampOfTheMinute) {
  const struct {
    SerialDate value;
    std::string_view text;
  } kCases[] = {
      {SerialDateFromCivil(2018, 3, 5, 7, 9, 0), "201803050709"},
      {SerialDateFromCivil(2018, 3, 5, 7, 9, 59), "201803050709"},
      {SerialDateFromCivil(100, 1, 1, 0, 0, 0), "010001010000"},
      {SerialDateFromCivil(9999, 12, 31, 23, 59, 0), "999912312359"},
      {SerialDate{-0.25}, "189912291800"},
  };
  for (const auto& c : kCases) EXPECT_EQ(FormatDateStamp(c.value), c.text);
}

TEST(FormatDateStampTest, ParsesBackToTheSameValue) {
  for (const std::string_view text : {"201803050709", "189912291800", "010001010000"}) {
    EXPECT_EQ(FormatDateStamp(ParseDateStamp(text)), text);
  }
}

}  // namespace
}  // namespace quorvel
