#include "export/value_text.h"

#include <cstdio>
#include <type_traits>

#include "text/number_format.h"

namespace quorvel {
namespace {

void AppendTwoDigits(std::string& out, int value) {
  out += static_cast<char>('0' + value / 10);
  out += static_cast<char>('0' + value % 10);
}

template <typename Number>
void AppendNumber(std::string& out, Number value) {
  char buffer[kMaxNumberChars];
  char* end;
  if constexpr (std::is_floating_point_v<Number>) {
    end = WriteShortest(buffer, value);
  } else {
    end = WriteInteger(buffer, static_cast<std::int64_t>(value));
  }
  out.append(buffer, end);
}

}  // namespace

void AppendDateTimeValue(std::string& out, Timestamp value) {
  const CivilTime civil = CivilFromTimestamp(value);
  const bool epoch_day = value.micros >= 0 && value.micros < kMicrosPerDay;
  const bool midnight = civil.hour == 0 && civil.minute == 0 && civil.second == 0;
  out += '#';
  if (!epoch_day) {
    char date[32];
    const int length = std::snprintf(date, sizeof date, "%04d-", civil.year);
    out.append(date, static_cast<std::size_t>(length));
    AppendTwoDigits(out, civil.month);
    out += '-';
    AppendTwoDigits(out, civil.day);
  }
  if (epoch_day || !midnight) {
    if (!epoch_day) out += ' ';
    AppendTwoDigits(out, civil.hour);
    out += ':';
    AppendTwoDigits(out, civil.minute);
    out += ':';
    AppendTwoDigits(out, civil.second);
  }
  out += '#';
}

void AppendValueText(std::string& out, const Value& value) {
  std::visit(
      [&out](const auto& v) {
        using Kind = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<Kind, EmptyValue>) {
        } else if constexpr (std::is_same_v<Kind, NullValue>) {
          out += "#NULL#";
        } else if constexpr (std::is_same_v<Kind, bool>) {
          out += v ? "#TRUE#" : "#FALSE#";
        } else if constexpr (std::is_same_v<Kind, std::string_view>) {
          out += '"';
          out += v;
          out += '"';
        } else if constexpr (std::is_same_v<Kind, Timestamp>) {
          AppendDateTimeValue(out, v);
        } else if constexpr (std::is_same_v<Kind, ErrorValue>) {
          out += "#ERROR ";
          AppendNumber(out, v.number);
          out += '#';
        } else {
          AppendNumber(out, v);
        }
      },
      value);
}

}  // namespace quorvel
