#include "src/export/value_text.h"

#include <gtest/gtest.h>

#include <limits>

namespace quorvel {
namespace {

Timestamp At(int year, int month, int day, int hour, int minute, int second, int micro = 0) {
  return TimestampFromCivil({year, month, day, hour, minute, second, micro});
}

TEST(ValueTextTest, EachKindByItsOwnRule) {
  const struct {
    Value value;
    const char* expected;
  } cases[] = {
      {EmptyValue{}, ""},
      {NullValue{}, "#NULL#"},
      {true, "#TRUE#"},
      {false, "#FALSE#"},
      {std::int16_t{-32768}, "-32768"},
      {std::int32_t{0}, "0"},
      {std::int64_t{9007199254740993}, "9007199254740993"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
      {1.5, "1.5"},
      {-0.1, "-0.1"},
      {5.0, "5"},
      {0.1f, "0.1"},
      {3.14159274f, "3.1415927"},
      {1e20, "1e+20"},
      {std::string_view("Good NonSpecific"), "\"Good NonSpecific\""},
      {std::string_view("say \"hi\", ok"), "\"say \"hi\", ok\""},
      {std::string_view(""), "\"\""},
      {ErrorValue{13}, "#ERROR 13#"},
      {At(2018, 3, 5, 7, 9, 3), "#2018-03-05 07:09:03#"},
      {At(2018, 3, 5, 0, 0, 0), "#2018-03-05#"},
      {At(1899, 12, 30, 7, 9, 3), "#07:09:03#"},
      {At(1899, 12, 30, 0, 0, 0), "#00:00:00#"},
      {At(2018, 3, 5, 23, 59, 59, 999999), "#2018-03-05 23:59:59#"},
  };
  for (const auto& c : cases) {
    std::string out = "x";
    AppendValueText(out, c.value);
    EXPECT_EQ(out, std::string("x") + c.expected) << "kind index " << c.value.index();
  }
}

}  // namespace
}  // namespace quorvel
