#pragma once

#include <optional>
#include <string>

#include "src/settings/run_settings.h"

namespace quorvel {

// The settings of the historian connection that are numbers, as checked
// against their rows of the settings table: how many connections a run
// opens, how long it waits for a historian that does not answer yet, and
// how long for an answer.
struct ConnectionNumbers {
  int connections = 0;
  int connect_wait_seconds = 0;
  int answer_wait_seconds = 0;
};

// The numbers, or the error line of the first of connections, connectWait
// and answerWait (in that order) that is of the wrong form.
struct [[nodiscard]] CheckedConnectionNumbers {
  std::optional<ConnectionNumbers> numbers;
  std::string error;  // empty when `numbers` is set
};

CheckedConnectionNumbers CheckConnectionNumbers(const RunSettings& settings);

}  // namespace quorvel
