#include "src/time/query_time.h"

#include <cstdio>

namespace quorvel {

std::string FormatQueryTime(SerialDate value) {
  const CivilTime civil = ToCivil(value);
  char text[64];
  const int length = std::snprintf(text, sizeof text, "%d-%02d-%02d %02d:%02d:00", civil.year,
                                   civil.month, civil.day, civil.hour, civil.minute);
  return std::string(text, static_cast<std::size_t>(length));
}

}  // namespace quorvel
