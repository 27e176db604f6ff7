#include "src/time/query_time.h"

namespace quorvel {

std::string FormatQueryTime(SerialDate value) {
  return FormatMinute(value, "%d-%02d-%02d %02d:%02d:00");
}

}  // namespace quorvel
