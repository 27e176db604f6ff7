#include "src/export/value_text.h"

#include <cstring>
#include <type_traits>

#include "src/export/export_format.h"
#include "src/text/digit_pairs.h"
#include "src/text/number_format.h"

namespace quorvel {
namespace {

// A date-time field: '#', a date of up to kMaxTimestampTextChars, '#'.
constexpr std::size_t kMaxDateTimeChars = kMaxTimestampTextChars + 2;
constexpr std::size_t kMaxFixedChars = kMaxNumberChars + 8;  // "#ERROR " + number + "#"

char* WriteLiteral(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

char* WriteDateTimeValue(char* out, Timestamp value) {
  const CivilTime civil = CivilFromTimestamp(value);
  const bool epoch_day = value.micros >= 0 && value.micros < kMicrosPerDay;
  const bool midnight = civil.hour == 0 && civil.minute == 0 && civil.second == 0;
  *out++ = '#';
  if (!epoch_day) {
    // The timestamp text begins with the date; its length depends on the year.
    char text[kMaxTimestampTextChars];
    const char* end = WriteTimestampText(text, value);
    const std::size_t date_length = static_cast<std::size_t>(end - text) - 9;  // " hh:mm:ss"
    out = WriteLiteral(out, std::string_view(text, date_length));
  }
  if (epoch_day || !midnight) {
    if (!epoch_day) *out++ = ' ';
    out = WriteTwoDigits(out, civil.hour);
    *out++ = ':';
    out = WriteTwoDigits(out, civil.minute);
    *out++ = ':';
    out = WriteTwoDigits(out, civil.second);
  }
  *out++ = '#';
  return out;
}

}  // namespace

std::size_t MaxValueTextSize(const Value& value) {
  if (const std::string_view* text = std::get_if<std::string_view>(&value)) {
    return text->size() + 2;
  }
  return kMaxDateTimeChars > kMaxFixedChars ? kMaxDateTimeChars : kMaxFixedChars;
}

char* WriteValueText(char* out, const Value& value) {
  return std::visit(
      [out](const auto& v) -> char* {
        using Kind = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<Kind, EmptyValue>) {
          return out;
        } else if constexpr (std::is_same_v<Kind, NullValue>) {
          char* p = out;
          *p++ = '#';
          p = WriteLiteral(p, kExportNull);
          *p++ = '#';
          return p;
        } else if constexpr (std::is_same_v<Kind, bool>) {
          char* p = out;
          *p++ = '#';
          p = WriteLiteral(p, v ? kExportTrue : kExportFalse);
          *p++ = '#';
          return p;
        } else if constexpr (std::is_same_v<Kind, std::string_view>) {
          char* p = out;
          *p++ = '"';
          p = WriteLiteral(p, v);
          *p++ = '"';
          return p;
        } else if constexpr (std::is_same_v<Kind, Timestamp>) {
          return WriteDateTimeValue(out, v);
        } else if constexpr (std::is_same_v<Kind, ErrorValue>) {
          char* p = out;
          *p++ = '#';
          p = WriteLiteral(p, kExportErrorPrefix);
          p = WriteInteger(p, v.number);
          *p++ = '#';
          return p;
        } else if constexpr (std::is_floating_point_v<Kind>) {
          return WriteShortest(out, v);
        } else {
          return WriteInteger(out, static_cast<std::int64_t>(v));
        }
      },
      value);
}

void AppendValueText(std::string& out, const Value& value) {
  const std::size_t start = out.size();
  out.resize(start + MaxValueTextSize(value));
  char* end = WriteValueText(out.data() + start, value);
  out.resize(static_cast<std::size_t>(end - out.data()));
}

}  // namespace quorvel
