#include "src/settings/connection_settings.h"

#include "src/settings/setting_table.h"

namespace quorvel {

CheckedConnectionNumbers CheckConnectionNumbers(const RunSettings& settings) {
  const CheckedNumber connections = CheckWholeNumber(setting::kConnections, settings.connections);
  if (!connections.number) return {std::nullopt, connections.error};
  const CheckedNumber connect_wait = CheckWholeNumber(setting::kConnectWait, settings.connect_wait);
  if (!connect_wait.number) return {std::nullopt, connect_wait.error};
  const CheckedNumber answer_wait = CheckWholeNumber(setting::kAnswerWait, settings.answer_wait);
  if (!answer_wait.number) return {std::nullopt, answer_wait.error};
  return {ConnectionNumbers{*connections.number, *connect_wait.number, *answer_wait.number}, ""};
}

}  // namespace quorvel
