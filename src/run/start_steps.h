#pragma once

#include <string>

#include "src/platform/env.h"
#include "src/run/run_step.h"
#include "src/time/day_windows.h"

namespace quorvel {

// The run's first steps: the command text, its three tokens, and the
// period's day windows.

// The tokens of the command text: the settings file as typed and the
// period's two dates.
struct CommandTokens {
  std::string settings_path;
  std::string start_text;
  std::string end_text;
};

// The settings path the command text names (the default one when it is
// empty), as typed. Read before the log is there, for keepLogs.
std::string SettingsPathOf(Env& env, const std::string& command_text);

// The command text as given, or, after the usage warnings, the default one
// when it is empty (the default settings file and the two days before
// today); logs it and the current directory.
std::string TakeCommandText(RunContext& run, std::string command_text,
                            const std::string& current_directory);

// The three tokens of `command_text`, each logged.
CommandTokens TakeTokens(RunContext& run, std::string command_text);

// The period's day boundaries, each logged. A malformed date throws; a
// period that cannot be split logs its ERROR and stops the run.
StepResult<DayBoundaries> SplitPeriod(RunContext& run, const CommandTokens& tokens);

}  // namespace quorvel
