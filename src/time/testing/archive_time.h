#pragma once

#include <cstdint>
#include <string_view>

namespace quorvel::test_support {

// Archive times for tests: UTC microseconds since 1970-01-01, as archives
// store sample times.

// Of a calendar date and time.
std::int64_t UtcMicros(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);
// Of "yyyy-mm-dd hh:mm:ss" with an optional fraction of up to six digits
// (".75", ".000001"). Throws std::runtime_error for any other text.
std::int64_t UtcMicros(std::string_view text);

}  // namespace quorvel::test_support
