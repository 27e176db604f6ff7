#include "src/run/start_steps.h"

#include "src/run/command_line.h"
#include "src/text/number_format.h"
#include "src/time/date_stamp.h"
#include "src/time/serial_date.h"

namespace quorvel {
namespace {

constexpr std::string_view kUsageWarning =
    "No inifile defined, usage: Quorvel.exe <ini_file> <startDate> <endDate>";

constexpr std::string_view kNoDayWindowWarning =
    "the period holds no day window: nothing is exported";

// The command text of a run started without one: the default settings
// file and the two days before today.
std::string TodaysDefaultCommandText(Env& env) {
  const CivilTime now = env.LocalNow();
  const SerialDate today = SerialDateFromCivil(now.year, now.month, now.day, 0, 0, 0);
  const SerialDate start = AddDays(today, -2);
  return DefaultCommandText(env.ProgramBaseName(), FormatDateStamp(start),
                            FormatDateStamp(AddDays(start, 2)), env.PathSeparator());
}

}  // namespace

// The settings path the command text names (the default one when it is
// empty), as typed.
std::string SettingsPathOf(Env& env, const std::string& command_text) {
  std::string text = command_text.empty() ? TodaysDefaultCommandText(env) : command_text;
  return GetNextToken(text);
}

// The command text as given, or the default one when it is empty.
std::string TakeCommandText(RunContext& run, std::string command_text,
                            const std::string& current_directory) {
  if (command_text.empty()) {
    run.log.Warn(kUsageWarning);
    run.log.Warn("Using defaults.");
    command_text = TodaysDefaultCommandText(run.env);
  }
  run.log.Debug("started in : " + current_directory);
  run.log.Debug("commandline: " + command_text);
  return command_text;
}

CommandTokens TakeTokens(RunContext& run, std::string command_text) {
  CommandTokens tokens;
  tokens.settings_path = GetNextToken(command_text);
  tokens.start_text = GetNextToken(command_text);
  tokens.end_text = GetNextToken(command_text);
  run.log.Debug("iniFile    : " + tokens.settings_path);
  run.log.Debug("startDate  : " + tokens.start_text);
  run.log.Debug("endDate    : " + tokens.end_text);
  return tokens;
}

// A malformed date throws; a period that cannot be split stops the run.
StepResult<DayBoundaries> SplitPeriod(RunContext& run, const CommandTokens& tokens) {
  const SerialDate start = ParseDateStamp(tokens.start_text);
  const SerialDate end = ParseDateStamp(tokens.end_text);
  DayBoundaries boundaries;
  std::string error_text;
  if (!SplitPeriodInDays(start, end, boundaries, error_text)) {
    run.log.Error(error_text);
    return Stop<DayBoundaries>();
  }
  for (std::size_t i = 0; i < boundaries.size(); ++i) {
    run.log.Debug(LogNumber(static_cast<std::int64_t>(i) + 1) +
                  run.env.FormatLocaleDateTime(ToCivil(boundaries[i])));
  }
  if (boundaries.size() == 1) run.log.Warn(kNoDayWindowWarning);
  return GoOn(std::move(boundaries));
}

}  // namespace quorvel
