#include "run/main.h"

#include <new>

#include "export/query_text.h"
#include "export/tag_export.h"
#include "historian/connection.h"
#include "historian/connection_string.h"
#include "platform/error.h"
#include "run/command_line.h"
#include "run/run_log.h"
#include "settings/ini_file.h"
#include "settings/paths.h"
#include "settings/run_settings.h"
#include "settings/tags_section.h"
#include "taglist/parameter_file.h"
#include "taglist/tag_list.h"
#include "text/ascii_case.h"
#include "text/number_format.h"
#include "time/date_stamp.h"
#include "time/day_windows.h"
#include "time/serial_date.h"

namespace quorvel {
namespace {

constexpr std::string_view kUsageWarning =
    "No inifile defined, usage: Quorvel.exe <ini_file> <startDate> <endDate>";
constexpr std::string_view kUnhandledErrorPrefix = "Unhandled error in Quorvel: ";
constexpr std::string_view kNoTagsWarning = "no tags to export";
constexpr std::string_view kNoDayWindowWarning =
    "the period holds no day window: nothing is exported";
constexpr std::string_view kNoDaylightSavingWarning =
    "daylightsavingtime is true, but the host's time zone keeps no daylight saving time";

std::string Describe(const std::exception& error) {
  if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) return "out of memory";
  return error.what();
}

// The description of an error caught as an exception_ptr, of any kind.
std::string Describe(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return Describe(error);
  } catch (...) {
    return "an error of unknown kind";
  }
}

// Whether daylight-saving time is in force in the host's zone on 1 January
// or on 1 July (at noon UTC) of any year from `first_year` to `last_year`: a
// zone that has it in none of them has the same offset all these years, and
// asking for its hour changes no time.
bool ZoneKeepsDaylightSaving(Env& env, int first_year, int last_year) {
  constexpr std::int64_t kSecondsPerDay = 86'400;
  for (int year = first_year; year <= last_year; ++year) {
    for (const int month : {1, 7}) {
      const std::int64_t days = DaysFromCivil(year, month, 1) - kUnixEpochSerialDay;
      if (env.IsDaylightSavingTime(days * kSecondsPerDay + kSecondsPerDay / 2)) return true;
    }
  }
  return false;
}

std::string SampleLimitWarning(std::string_view number_of_samples, std::string_view tag_name,
                               const TagExporter::WindowTexts& window) {
  return "numberOfSamples (" + std::string(number_of_samples) + ") reached for tag " +
         std::string(tag_name) + " between '" + window.from_text + "' and '" + window.to_text +
         "': the rest of that window is not exported";
}

}  // namespace

struct Main::State {
  std::unique_ptr<RunLog> log;
  std::string current_directory;
  std::string command_text;
  std::string settings_path;
  std::string start_text;
  std::string end_text;
  DayBoundaries boundaries;
  IniFile settings_file;
  RunSettings settings;
  std::string base_query;
  TagList tags;
  std::int32_t tag_count = 0;
};

Main::Main(Env& env, ProviderOpener opener)
    : env_(env), opener_(std::move(opener)), state_(std::make_unique<State>()) {}

Main::~Main() = default;

RunOutcome Main::Run(std::string command_text) {
  RunOutcome outcome;
  std::string log_path;
  try {
    state_->current_directory = env_.CurrentDirectory();
    log_path = state_->current_directory + "/" + env_.ProgramBaseName() + ".log";
    state_->log = RunLog::Create(env_, log_path);
  } catch (const std::exception& error) {
    return {1, env_.ProgramBaseName() + ": cannot create the run log: " + Describe(error)};
  }
  std::string unhandled;
  try {
    RunSteps(std::move(command_text));
  } catch (...) {
    unhandled = Describe(std::current_exception());
  }
  if (!unhandled.empty() && !LogUnhandledError(unhandled)) {
    outcome.console_message = env_.ProgramBaseName() + ": " + std::string(kUnhandledErrorPrefix) +
                              unhandled + " (the run log '" + log_path +
                              "' could not take this line)";
  }
  state_->settings.Wipe();
  try {
    state_->log->Close();
  } catch (const std::exception& error) {
    // The first message tells the most; a close that fails after it adds nothing.
    if (outcome.console_message.empty()) {
      outcome.console_message = env_.ProgramBaseName() + ": cannot write the run log '" + log_path +
                                "': " + Describe(error);
    }
    outcome.exit_status = 1;
  }
  if (state_->log->wrote_error()) outcome.exit_status = 1;
  return outcome;
}

bool Main::LogUnhandledError(const std::string& description) {
  try {
    state_->log->Error(std::string(kUnhandledErrorPrefix) + description);
    return true;
  } catch (...) {
    return false;
  }
}

void Main::RunSteps(std::string command_text) {
  TakeCommandText(std::move(command_text));
  TakeTokens();
  if (!SplitPeriod()) return;
  if (!ReadSettings()) return;
  EnsureOutputDirectory();
  LogSettings();
  const bool tags_loaded = LoadTags();
  // The settings file's text holds the password: it is wiped as soon as
  // nothing more is read from it.
  state_->settings_file = IniFile();
  if (!tags_loaded) return;
  state_->log->Debug("number of tags: " + LogNumber(state_->tag_count));
  if (state_->tag_count <= 0) state_->log->Warn(kNoTagsWarning);
  ExportAllTags();
  state_->log->Debug("Finished succesfully");
}

void Main::TakeCommandText(std::string command_text) {
  RunLog& log = *state_->log;
  if (command_text.empty()) {
    log.Warn(kUsageWarning);
    log.Warn("Using defaults.");
    const LocalDateTime now = env_.LocalNow();
    const SerialDate today = SerialDateFromCivil(now.year, now.month, now.day, 0, 0, 0);
    const SerialDate start = AddDays(today, -2);
    command_text = DefaultCommandText(env_.ProgramBaseName(), FormatDateStamp(start),
                                      FormatDateStamp(AddDays(start, 2)));
  }
  state_->command_text = std::move(command_text);
  log.Debug("started in : " + state_->current_directory);
  log.Debug("commandline: " + state_->command_text);
}

void Main::TakeTokens() {
  std::string rest = state_->command_text;
  state_->settings_path = GetNextToken(rest);
  state_->start_text = GetNextToken(rest);
  state_->end_text = GetNextToken(rest);
  state_->log->Debug("iniFile    : " + state_->settings_path);
  state_->log->Debug("startDate  : " + state_->start_text);
  state_->log->Debug("endDate    : " + state_->end_text);
}

bool Main::SplitPeriod() {
  const SerialDate start = ParseDateStamp(state_->start_text);
  const SerialDate end = ParseDateStamp(state_->end_text);
  std::string error_text;
  if (!SplitPeriodInDays(start, end, state_->boundaries, error_text)) {
    state_->log->Error(error_text);
    return false;
  }
  for (std::size_t i = 0; i < state_->boundaries.size(); ++i) {
    state_->log->Debug(LogNumber(static_cast<std::int64_t>(i) + 1) +
                       env_.FormatLocaleDateTime(ToLocalDateTime(state_->boundaries[i])));
  }
  if (state_->boundaries.size() == 1) state_->log->Warn(kNoDayWindowWarning);
  return true;
}

bool Main::ReadSettings() {
  // The existence test uses the path as typed, relative to the current
  // directory; only then is it made absolute.
  if (!FileExists(env_, state_->settings_path)) {
    state_->log->Error("iniFile does not exist");
    return false;
  }
  MakePathAbsolute(state_->settings_path, state_->current_directory);
  state_->settings_file = IniFile(env_.ReadFile(state_->settings_path));
  state_->settings = ReadRunSettings(state_->settings_file, state_->current_directory);
  const RunSettings& s = state_->settings;
  state_->base_query = BuildBaseQuery(
      {s.timezone, s.daylight_saving_time, s.sampling_mode, s.direction, s.number_of_samples});
  return true;
}

void Main::EnsureOutputDirectory() {
  const std::string& directory = state_->settings.output_dir;
  if (env_.PathExists(directory)) return;
  state_->log->Warn("outputDir does not exist, but will be created");
  env_.CreateDirectory(directory);
}

void Main::LogSettings() {
  RunLog& log = *state_->log;
  log.Debug("server     : " + state_->settings.server);
  log.Debug("user       : " + state_->settings.user_name);
  log.Debug("tagfile    : " + state_->settings.tag_xml_file);
  log.Debug("sqlQuery   : " + QueryLogForm(state_->base_query));
  if (EqualsIgnoringAsciiCase(state_->settings.daylight_saving_time, "true") &&
      !ZoneKeepsDaylightSaving(env_, ToCivil(state_->boundaries.front()).year,
                               ToCivil(state_->boundaries.back()).year)) {
    log.Warn(kNoDaylightSavingWarning);
  }
  log.Debug("reading tags ");
}

bool Main::LoadTags() {
  RunLog& log = *state_->log;
  // The tag file is used as typed, relative to the current directory.
  const std::string& tag_file = state_->settings.tag_xml_file;
  if (tag_file.empty()) {
    log.Debug("Reading tags from inifile");
    TagsFromSettings from_settings = ReadTagsFromSettings(state_->settings_file);
    state_->tags = std::move(from_settings.tags);
    state_->tag_count = from_settings.count;
    return true;
  }
  if (!FileExists(env_, tag_file)) {
    log.Error("tagXmlFile not found");
    return true;
  }
  log.Debug("Reading tags from PI parameter file " + tag_file);
  std::string read_error;
  if (!ReadTagsFromPiParameterFile(env_, tag_file, state_->tags, read_error)) {
    if (!read_error.empty()) log.WriteWithoutTime(LogLevel::kError, read_error);
    log.Error("ReadTagsFromPiParameterFile not succesfull, operation cancelled.");
    return false;
  }
  state_->tag_count = state_->tags.count();
  return true;
}

void Main::ExportAllTags() {
  RunLog& log = *state_->log;
  log.Debug("connecting to srv ");
  Connection connection(opener_);
  connection.SetConnectionString(BuildConnectionString(
      state_->settings.server, state_->settings.user_name, state_->settings.pass_word));
  state_->settings.Wipe();
  connection.Open();
  log.Debug("connected succesfully");

  TagExporter exporter(env_, connection, state_->base_query, state_->boundaries,
                       state_->settings.output_dir);
  try {
    for (std::int32_t position = 1; position <= state_->tag_count; ++position) {
      const std::string_view tag_name = state_->tags.Name(position);
      log.Debug("reading tag " + LogNumber(position) + std::string(tag_name));
      const double started = env_.MonotonicSeconds();
      const TagExporter::Result result = exporter.ExportTag(tag_name);
      const double seconds = env_.MonotonicSeconds() - started;
      log.Debug(LogNumber(result.sample_count) + " values read in " + LogReal(seconds) +
                " seconds");
      if (result.sample_count == 0) {
        log.Warn("no samples in the period for tag " + std::string(tag_name));
      }
      for (const TagExporter::WindowTexts& window : result.windows_at_limit) {
        log.Warn(SampleLimitWarning(state_->settings.number_of_samples, tag_name, window));
      }
    }
    exporter.Finish();
  } catch (...) {
    LogEarlierFailure(exporter.FinishAfterFailure());
    throw;
  }
  connection.Close();
}

void Main::LogEarlierFailure(std::exception_ptr failure) {
  // The file of the tag before was still being completed when the run
  // failed; when that failed too, its error is logged first, as its tag
  // came first. The run's own error follows through the catch-all.
  if (failure) LogUnhandledError(Describe(failure));
}

}  // namespace quorvel
