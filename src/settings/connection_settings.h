#pragma once

#include <string_view>

namespace quorvel {

// The settings of the historian connection that are numbers: how many
// connections a run opens, how long it waits for a historian that does not
// answer yet, and how long for an answer. Each is a whole number of digits
// only, blanks around them allowed.

inline constexpr int kMaxConnections = 64;
inline constexpr int kMaxConnectWaitSeconds = 3600;
inline constexpr int kMinAnswerWaitSeconds = 10;
inline constexpr int kMaxAnswerWaitSeconds = 86'400;

// The number of connections `text` asks for, from 1 to kMaxConnections; 0
// for anything else.
int ConnectionCount(std::string_view text);

// The seconds `text` asks the connection wait to last, from 0 to
// kMaxConnectWaitSeconds; -1 for anything else.
int ConnectWaitSeconds(std::string_view text);

// The seconds a wait for the historian's answer may last without a byte
// from it, as `text` asks, from kMinAnswerWaitSeconds to
// kMaxAnswerWaitSeconds; 0 for anything else.
int AnswerWaitSeconds(std::string_view text);

}  // namespace quorvel
