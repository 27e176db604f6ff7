#pragma once

#include <cstdio>
#include <string>

#include "src/platform/civil_time.h"

namespace quorvel {

// A date-time as the C locale writes it, yyyy-mm-dd hh:mm:ss, or only the
// date: what every host's FormatLocaleDateTime gives without a locale.
inline std::string IsoDateTime(const CivilTime& v, bool date_only) {
  char text[64];
  if (date_only) {
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", v.year, v.month, v.day);
  } else {
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", v.year, v.month, v.day,
                  v.hour, v.minute, v.second);
  }
  return text;
}

}  // namespace quorvel
