#pragma once

#include <string>
#include <string_view>

#include "src/time/serial_date.h"

namespace quorvel {

// The first and last year a date stamp may name (after roll-over).
inline constexpr int kMinStampYear = 100;
inline constexpr int kMaxStampYear = 9999;

// The local date-time of a twelve-character stamp yyyyMMddHHmm.
// The five parts (year 4, month 2, day 2, hour 2, minute 2 characters) are
// each converted as VbCInt16 converts a text (blanks around the digits, a
// sign, a fraction or an exponent are allowed and rounded half to even),
// and out-of-range parts roll over as SerialDateFromCivil does, so
// 201802300000 is 2 March 2018 and 201812312400 is 1 January 2019.
// Throws Error:
// - number kErrorDateFormat, "Date format should be yyyyMMddHHmm.", when the
//   text is not exactly 12 bytes long;
// - number kErrorTypeMismatch when a part is not a number, naming the part
//   and the stamp;
// - without a number when the date falls outside the years
//   kMinStampYear..kMaxStampYear.
SerialDate ParseDateStamp(std::string_view text);

// The yyyyMMddHHmm stamp of a date-time (seconds are dropped), as used for
// the default period. Throws as ToCivil does.
std::string FormatDateStamp(SerialDate value);

}  // namespace quorvel
