#include "src/run/main.h"

#include <exception>
#include <string>
#include <vector>

#include "src/export/query_text.h"
#include "src/run/dry_run.h"
#include "src/run/error_description.h"
#include "src/run/export_step.h"
#include "src/run/log_history.h"
#include "src/run/run_log.h"
#include "src/run/run_step.h"
#include "src/run/settings_step.h"
#include "src/run/start_steps.h"
#include "src/run/tags_step.h"
#include "src/settings/file_encoding_setting.h"
#include "src/settings/paths.h"
#include "src/settings/run_settings.h"
#include "src/settings/setting_table.h"
#include "src/text/file_text.h"
#include "src/text/ini_file.h"

namespace quorvel {
namespace {

// A missing settings file stops the run, and so does a server setting that
// was cut; `long_server_advice` tells how to name a long one.
StepResult<LoadedSettings> ReadSettings(RunContext& run, std::string settings_path,
                                        const std::string& current_directory,
                                        const ServerAdvice& long_server_advice) {
  // The existence test uses the path as typed, relative to the current
  // directory; only then is it made absolute.
  if (!FileExists(run.env, settings_path)) {
    run.log.Error("iniFile does not exist");
    ReportPathLookedAt(run, settings_path, current_directory);
    return Stop<LoadedSettings>();
  }
  const std::string typed_path = settings_path;
  MakePathAbsolute(settings_path, current_directory, run.env.PathSeparator());
  LoadedSettings settings;
  try {
    settings.file =
        IniFile(TextOfFile(run.env, run.env.ReadRegularFile(settings_path, kMaxSettingsFileBytes)));
  } catch (const FileRefused& refused) {
    run.log.Error("iniFile " + typed_path + " is " + refused.reason() +
                  "; a settings file is a text file of at most " +
                  ByteSizeText(kMaxSettingsFileBytes));
    return Stop<LoadedSettings>();
  }
  settings.values = ReadRunSettings(settings.file, current_directory);
  const RunSettings& s = settings.values;
  // A cut server would name another historian, or drop a URI's last
  // parameters (&sslmode=verify-full) without a word.
  if (s.server_cut) {
    std::string error = CutValueError(setting::kServer.name);
    if (long_server_advice) error += "; " + long_server_advice(s.server);
    run.log.Error(error);
    return Stop<LoadedSettings>();
  }
  // Export files in an encoding the user did not ask for would be read
  // wrongly by whatever imports them.
  const CheckedFileEncoding encoding = CheckFileEncoding(run.env, s.file_encoding);
  if (!encoding.encoder) {
    run.log.Error(encoding.error);
    return Stop<LoadedSettings>();
  }
  settings.file_text = *encoding.encoder;
  settings.base_query = BuildBaseQuery(
      {s.timezone, s.daylight_saving_time, s.sampling_mode, s.direction, s.number_of_samples});
  return GoOn(std::move(settings));
}

}  // namespace

Main::Main(Env& env, ProviderOpener opener, ServerAdvice long_server_advice,
           SourceCheck check_source)
    : env_(env),
      opener_(std::move(opener)),
      long_server_advice_(std::move(long_server_advice)),
      check_source_(std::move(check_source)) {}

Main::~Main() = default;

RunOutcome Main::Run(std::string command_text) {
  const double started = env_.MonotonicSeconds();
  RunOutcome outcome;
  std::string current_directory;
  std::string log_path;
  std::vector<std::string> keep_failures;
  try {
    current_directory = env_.CurrentDirectory();
    log_path = current_directory + env_.PathSeparator() + env_.ProgramBaseName() + ".log";
    // The old logs make room before the new one is created; the settings
    // say how many stay.
    const SettingsBeforeLog log_settings =
        ReadSettingsBeforeLog(env_, SettingsPathOf(env_, command_text));
    keep_failures = KeepOldLogs(env_, log_path, log_settings.kept.count);
    log_ = RunLog::Create(env_, log_path, log_settings.encoder);
  } catch (const std::exception& error) {
    return {1, env_.ProgramBaseName() + ": cannot create the run log: " + Describe(error)};
  }
  std::string unhandled;
  try {
    for (const std::string& failure : keep_failures) log_->Warn(failure);
    // The steps' settings, password and all, are wiped as they go out of
    // scope, on every path.
    RunSteps(std::move(command_text), current_directory, started);
  } catch (...) {
    unhandled = Describe(std::current_exception());
  }
  if (!unhandled.empty() && !LogUnhandledError(unhandled)) {
    outcome.console_message = env_.ProgramBaseName() + ": " + std::string(kUnhandledErrorPrefix) +
                              unhandled + " (the run log '" + log_path +
                              "' could not take this line)";
  }
  try {
    log_->Close();
  } catch (const std::exception& error) {
    // The first message tells the most; a close that fails after it adds nothing.
    if (outcome.console_message.empty()) {
      outcome.console_message = env_.ProgramBaseName() + ": cannot write the run log '" + log_path +
                                "': " + Describe(error);
    }
    outcome.exit_status = 1;
  }
  if (log_->wrote_error()) outcome.exit_status = 1;
  return outcome;
}

RunOutcome Main::Check(std::string command_text) {
  const double started = env_.MonotonicSeconds();
  std::string current_directory;
  SettingsBeforeLog log_settings;
  try {
    current_directory = env_.CurrentDirectory();
    // The run reads keepLogs and its log's encoding before its log; the
    // check's report is written as the log would be and says what it read.
    log_settings = ReadSettingsBeforeLog(env_, SettingsPathOf(env_, command_text));
    log_ = RunLog::CreateCheckReport(env_, env_.OpenStandardOutput(), log_settings.encoder);
  } catch (const std::exception& error) {
    return {1, "quorvel: cannot write the check to standard output: " + Describe(error)};
  }
  std::string unhandled;
  try {
    const ReportLine kept = KeptLogsLine(log_settings.kept);
    log_->Write(kept.warning ? LogLevel::kWarn : LogLevel::kDebug, kept.text);
    RunSteps(std::move(command_text), current_directory, started);
  } catch (...) {
    unhandled = Describe(std::current_exception());
  }
  RunOutcome outcome;
  try {
    if (!unhandled.empty()) log_->Error(std::string(kUnhandledErrorPrefix) + unhandled);
    log_->FinishCheck();
    log_->Close();
  } catch (const std::exception& error) {
    return {1, "quorvel: cannot write the check to standard output: " + Describe(error)};
  }
  outcome.exit_status = log_->wrote_error() ? 1 : 0;
  return outcome;
}

bool Main::LogUnhandledError(const std::string& description) {
  try {
    log_->Error(std::string(kUnhandledErrorPrefix) + description);
    return true;
  } catch (...) {
    return false;
  }
}

// The run, step by step. A step that may end the run early returns Next
// with what it produced; the others return their product or nothing. Any
// error thrown on the way ends the run through Run's catch-all.
void Main::RunSteps(std::string command_text, const std::string& current_directory,
                    double started) {
  RunContext run{env_, *log_};
  const CommandTokens tokens =
      TakeTokens(run, TakeCommandText(run, std::move(command_text), current_directory));
  const StepResult<DayBoundaries> period = SplitPeriod(run, tokens);
  if (period.next == Next::kStop) return;
  StepResult<LoadedSettings> settings =
      ReadSettings(run, tokens.settings_path, current_directory, long_server_advice_);
  if (settings.next == Next::kStop) return;
  EnsureOutputDirectory(run, settings.value.values.output_dir);
  LogSettings(run, settings.value, period.value);
  const StepResult<LoadedTags> tags = LoadTags(run, settings.value, current_directory);
  if (tags.next == Next::kStop) return;
  LogTagCount(run, tags.value.count);
  if (run.check()) ReportTagsOfCheck(run, settings.value, tags.value);
  // The settings file's text holds the password: it is wiped as soon as
  // nothing more is read from it.
  settings.value.file = IniFile();
  const StepResult<ExportTotals> totals =
      ExportAllTags(run, opener_, check_source_, settings.value, period.value, tags.value);
  if (totals.next == Next::kStop || run.check()) return;
  LogSummary(run, tags.value, totals.value, started);
  run.log.Debug("Finished succesfully");
}

}  // namespace quorvel
