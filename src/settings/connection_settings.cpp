#include "settings/connection_settings.h"

#include "text/blanks.h"

namespace quorvel {

int ConnectionCount(std::string_view text) {
  text = TrimBlanks(text);
  if (text.empty()) return 0;
  int count = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return 0;
    count = count * 10 + (c - '0');
    if (count > kMaxConnections) return 0;
  }
  return count;
}

int ConnectWaitSeconds(std::string_view text) {
  text = TrimBlanks(text);
  if (text.empty()) return -1;
  int seconds = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return -1;
    seconds = seconds * 10 + (c - '0');
    if (seconds > kMaxConnectWaitSeconds) return -1;
  }
  return seconds;
}

int AnswerWaitSeconds(std::string_view text) {
  text = TrimBlanks(text);
  if (text.empty()) return 0;
  int seconds = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return 0;
    seconds = seconds * 10 + (c - '0');
    if (seconds > kMaxAnswerWaitSeconds) return 0;
  }
  return seconds < kMinAnswerWaitSeconds ? 0 : seconds;
}

}  // namespace quorvel
