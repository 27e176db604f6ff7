#include "src/time/date_stamp.h"

#include "src/platform/error.h"
#include "src/text/vb_number.h"

namespace quorvel {
namespace {

constexpr std::size_t kStampLength = 12;

struct StampPart {
  std::size_t offset;
  std::size_t length;
  const char* name;
};

constexpr StampPart kParts[] = {
    {0, 4, "year"}, {4, 2, "month"}, {6, 2, "day"}, {8, 2, "hour"}, {10, 2, "minute"},
};

}  // namespace

SerialDate ParseDateStamp(std::string_view text) {
  if (text.size() != kStampLength) {
    throw Error("Date format should be yyyyMMddHHmm.", kErrorDateFormat);
  }
  int values[std::size(kParts)] = {};
  for (std::size_t i = 0; i < std::size(kParts); ++i) {
    const StampPart& part = kParts[i];
    values[i] = VbCInt16(
        text.substr(part.offset, part.length),
        "the " + std::string(part.name) + " of the date stamp '" + std::string(text) + "'");
  }
  const SerialDate value =
      SerialDateFromCivil(values[0], values[1], values[2], values[3], values[4], 0);
  const int year = ToCivil(value).year;
  if (year < kMinStampYear || year > kMaxStampYear) {
    throw Error("The date stamp '" + std::string(text) + "' lies in the year " +
                std::to_string(year) + "; dates must lie in the years " +
                std::to_string(kMinStampYear) + " to " + std::to_string(kMaxStampYear));
  }
  return value;
}

std::string FormatDateStamp(SerialDate value) {
  return FormatMinute(value, "%04d%02d%02d%02d%02d");
}

}  // namespace quorvel
