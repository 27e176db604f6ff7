#pragma once

#include <string>

#include "src/time/serial_date.h"

namespace quorvel {

// The time text of a day boundary in a historian query:
// "<year>-MM-dd HH:mm:00", the year as a plain number (four digits for the
// years 1000 to 9999), the other parts with two digits. The minute is that
// of the value rounded to the microsecond (see ToCivil), and the seconds are
// always written as 00. Throws as ToCivil does.
std::string FormatQueryTime(SerialDate value);

}  // namespace quorvel
