#include "run/main.h"

#include <algorithm>
#include <exception>
#include <new>
#include <vector>

#include "export/first_window_probe.h"
#include "export/open_connections.h"
#include "export/parallel_export.h"
#include "export/query_text.h"
#include "export/tag_export.h"
#include "historian/connection.h"
#include "historian/connection_string.h"
#include "historian/data_source_mask.h"
#include "platform/error.h"
#include "run/command_line.h"
#include "run/dry_run.h"
#include "run/log_history.h"
#include "run/run_log.h"
#include "settings/connection_settings.h"
#include "settings/known_keys.h"
#include "settings/paths.h"
#include "settings/run_settings.h"
#include "settings/tags_section.h"
#include "taglist/parameter_file.h"
#include "taglist/tag_list.h"
#include "text/ascii_case.h"
#include "text/blanks.h"
#include "text/ini_file.h"
#include "text/number_format.h"
#include "text/secure_wipe.h"
#include "time/date_stamp.h"
#include "time/day_windows.h"
#include "time/serial_date.h"

namespace quorvel {
namespace {

constexpr std::string_view kUsageWarning =
    "No inifile defined, usage: Quorvel.exe <ini_file> <startDate> <endDate>";
constexpr std::string_view kUnhandledErrorPrefix = "Unhandled error in Quorvel: ";
constexpr std::string_view kNoTagsWarning = "no tags to export";
constexpr std::string_view kServerTooLongError =
    "server is longer than the 254 characters a setting can hold and would be cut";
constexpr std::string_view kPassWordTooLongError =
    "passWord is longer than the 254 characters a setting can hold and would be cut";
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
                               const WindowTexts& window) {
  return "numberOfSamples (" + std::string(number_of_samples) + ") reached for tag " +
         std::string(tag_name) + " between '" + window.from_text + "' and '" + window.to_text +
         "': the rest of that window is not exported";
}

// What a step that may end the run early says about the steps after it.
enum class Next { kGoOn, kStop };

// The result of such a step: whether the run goes on, and what the steps
// after it need (left empty when it stops).
template <typename Value>
struct StepResult {
  Next next = Next::kGoOn;
  Value value{};
};

template <typename Value>
StepResult<Value> GoOn(Value value) {
  return {Next::kGoOn, std::move(value)};
}

template <typename Value>
StepResult<Value> Stop() {
  return {Next::kStop, Value{}};
}

// What every step writes to and asks: the host and the run's log.
struct RunContext {
  Env& env;
  RunLog& log;
  // A dry run (--check): the log is its report on standard output, and no
  // file or directory is made.
  bool check() const { return log.is_check_report(); }
};

struct CommandTokens {
  std::string settings_path;
  std::string start_text;
  std::string end_text;
};

// The settings file as read, its General and Historian values, and the base
// query built from them. The file's text holds the password: the run drops
// it as soon as the tags are read.
struct LoadedSettings {
  IniFile file;
  RunSettings values;
  std::string base_query;
};

struct LoadedTags {
  TagList tags;
  std::int32_t count = 0;  // 0 unless a tag source sets it; may be negative
  // The first position whose name the settings file cut; 0: none was.
  std::int32_t first_cut_position = 0;
};

// What the export step did: the rows it wrote and the connections it
// opened.
struct ExportTotals {
  std::int64_t rows = 0;
  int connections = 0;
};

// The command text of a run started without one: the default settings
// file and the two days before today.
std::string TodaysDefaultCommandText(Env& env) {
  const CivilTime now = env.LocalNow();
  const SerialDate today = SerialDateFromCivil(now.year, now.month, now.day, 0, 0, 0);
  const SerialDate start = AddDays(today, -2);
  return DefaultCommandText(env.ProgramBaseName(), FormatDateStamp(start),
                            FormatDateStamp(AddDays(start, 2)), env.PathSeparator());
}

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

// A dry run's word on a file that is not there: the full path it looked
// at, as a problem line after the problem's own (a relative path is taken
// from a current directory that a service or a script may not expect).
void ReportPathLookedAt(RunContext& run, std::string_view path,
                        const std::string& current_directory) {
  if (!run.check()) return;
  run.log.ProblemDetail("full path looked at: " +
                        FullPathLookedAt(path, current_directory, run.env.PathSeparator()));
}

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
  MakePathAbsolute(settings_path, current_directory, run.env.PathSeparator());
  LoadedSettings settings;
  settings.file = IniFile(run.env.ReadFile(settings_path));
  settings.values = ReadRunSettings(settings.file, current_directory);
  const RunSettings& s = settings.values;
  // A cut server would name another historian, or drop a URI's last
  // parameters (&sslmode=verify-full) without a word.
  if (s.server_cut) {
    std::string error(kServerTooLongError);
    if (long_server_advice) error += "; " + long_server_advice(s.server);
    run.log.Error(error);
    return Stop<LoadedSettings>();
  }
  settings.base_query = BuildBaseQuery(
      {s.timezone, s.daylight_saving_time, s.sampling_mode, s.direction, s.number_of_samples});
  return GoOn(std::move(settings));
}

// The directory `directory` would be created in: "." for a bare name. On a
// host whose separator is '\\' both it and '/' end a folder's name.
std::string ParentDirectory(std::string directory, char separator) {
  const std::string separators = separator == '/' ? "/" : std::string("/") + separator;
  while (directory.size() > 1 && separators.find(directory.back()) != std::string::npos) {
    directory.pop_back();
  }
  const std::size_t slash = directory.find_last_of(separators);
  if (slash == std::string::npos) return ".";
  return slash == 0 ? directory.substr(0, 1) : directory.substr(0, slash);
}

void EnsureOutputDirectory(RunContext& run, const std::string& directory) {
  if (run.env.PathExists(directory)) return;
  run.log.Warn("outputDir does not exist, but will be created");
  if (!run.check()) {
    run.env.CreateDirectory(directory);
    return;
  }
  // A dry run creates nothing; it fails where the creation would.
  if (!run.env.PathExists(ParentDirectory(directory, run.env.PathSeparator()))) {
    throw SystemError("cannot create directory " + QuotedPath(directory),
                      "No such file or directory");
  }
}

// What a dry run reports of the settings beyond the run's own lines: the
// settings those leave out, a time zone bias that looks meant as hours, and
// every window as it is sent with the UTC range the archive reads for it.
void ReportSettingsOfCheck(RunContext& run, const LoadedSettings& settings,
                           const DayBoundaries& boundaries) {
  for (const std::string& line : SettingsLines(settings.values)) run.log.Debug(line);
  if (const std::optional<std::string> warning = TimezoneBiasWarning(settings.base_query)) {
    run.log.Warn(*warning);
  }
  for (const std::string& line : WindowLines(run.env, settings.base_query, boundaries)) {
    run.log.Debug(line);
  }
}

// What a dry run reports of the tag list: each tag, and what looks wrong.
void ReportTagsOfCheck(RunContext& run, const LoadedSettings& settings, const LoadedTags& tags) {
  for (const std::string& line : TagListLines(tags.tags, tags.count)) run.log.Debug(line);
  const bool from_settings = settings.values.tag_xml_file.empty();
  for (const std::string& warning :
       TagListWarnings(from_settings ? &settings.file : nullptr, tags.tags, tags.count)) {
    run.log.Warn(warning);
  }
}

void LogSettings(RunContext& run, const LoadedSettings& settings, const DayBoundaries& boundaries) {
  const RunSettings& s = settings.values;
  run.log.Debug("server     : " + MaskDataSource(s.server));
  run.log.Debug("user       : " + s.user_name);
  run.log.Debug("tagfile    : " + s.tag_xml_file);
  if (!s.source.empty()) run.log.Debug("source     : " + s.source);
  run.log.Debug("sqlQuery   : " + QueryLogForm(settings.base_query));
  if (EqualsIgnoringAsciiCase(s.daylight_saving_time, "true") &&
      !ZoneKeepsDaylightSaving(run.env, ToCivil(boundaries.front()).year,
                               ToCivil(boundaries.back()).year)) {
    run.log.Warn(kNoDaylightSavingWarning);
  }
  if (run.check()) ReportSettingsOfCheck(run, settings, boundaries);
  // A misspelt key is a setting left at its default: the nightly log says
  // so, not only a dry run.
  for (const std::string& warning : UnknownKeyWarnings(settings.file)) run.log.Warn(warning);
  run.log.Debug("reading tags ");
}

// A tag file that is missing goes on with no tags; one that cannot be read
// or holds no tag list stops the run.
StepResult<LoadedTags> LoadTags(RunContext& run, const LoadedSettings& settings,
                                const std::string& current_directory) {
  // The tag file is used as typed, relative to the current directory.
  const std::string& tag_file = settings.values.tag_xml_file;
  if (tag_file.empty()) {
    run.log.Debug("Reading tags from inifile");
    TagsFromSettings from_settings = ReadTagsFromSettings(settings.file);
    return GoOn(LoadedTags{std::move(from_settings.tags), from_settings.count,
                           from_settings.first_cut_position});
  }
  if (!FileExists(run.env, tag_file)) {
    run.log.Error("tagXmlFile not found");
    ReportPathLookedAt(run, tag_file, current_directory);
    return GoOn(LoadedTags{});
  }
  run.log.Debug("Reading tags from PI parameter file " + tag_file);
  LoadedTags loaded;
  std::string read_error;
  if (!ReadTagsFromPiParameterFile(run.env, tag_file, loaded.tags, read_error)) {
    if (!read_error.empty()) run.log.WriteWithoutTime(LogLevel::kError, read_error);
    run.log.Error("ReadTagsFromPiParameterFile not succesfull, operation cancelled.");
    return Stop<LoadedTags>();
  }
  loaded.count = loaded.tags.count();
  return GoOn(std::move(loaded));
}

void LogTagCount(RunContext& run, std::int32_t count) {
  run.log.Debug("number of tags: " + LogNumber(count));
  if (count <= 0) run.log.Warn(kNoTagsWarning);
}

// A tag that wrote no rows: one the archive does not hold is told apart
// from one that holds no samples in the period.
std::string NoSamplesWarning(std::string_view tag_name, TagPresence presence) {
  if (presence == TagPresence::kNotHeld) {
    return "tag " + std::string(tag_name) + " is not in the archive";
  }
  return "no samples in the period for tag " + std::string(tag_name);
}

// A dry run's line of a tag: the rows of its newest window, and what they
// tell: a tag the archive does not hold, a window at its sample limit. (No
// rows in the newest window say nothing of the period.)
void LogProbeResult(RunContext& run, std::string_view tag_name, const TagResult& result,
                    const std::string& number_of_samples) {
  run.log.Debug(LogNumber(result.sample_count) + " values in the newest window");
  if (result.presence == TagPresence::kNotHeld) {
    run.log.Warn(NoSamplesWarning(tag_name, result.presence));
  }
  for (const WindowTexts& window : result.windows_at_limit) {
    run.log.Warn(SampleLimitWarning(number_of_samples, tag_name, window));
  }
}

// The statistics line of a tag and the warnings about what it left out.
void LogTagResult(RunContext& run, std::string_view tag_name, const TagResult& result,
                  const std::string& number_of_samples) {
  if (run.check()) {
    LogProbeResult(run, tag_name, result, number_of_samples);
    return;
  }
  run.log.Debug(LogNumber(result.sample_count) + " values read in " + LogReal(result.seconds) +
                " seconds");
  if (result.sample_count == 0) run.log.Warn(NoSamplesWarning(tag_name, result.presence));
  for (const WindowTexts& window : result.windows_at_limit) {
    run.log.Warn(SampleLimitWarning(number_of_samples, tag_name, window));
  }
}

// Opens the connection; the password is wiped from the settings as soon as
// the connection string holds it.
void Connect(RunContext& run, Connection& connection, RunSettings& settings, ConnectWait wait) {
  run.log.Debug("connecting to srv ");
  connection.SetConnectionString(
      BuildConnectionString(settings.server, settings.user_name, settings.pass_word));
  settings.Wipe();
  connection.SetConnectWait(wait);
  connection.Open();
  run.log.Debug("connected succesfully");
}

// Logs the failure of the file of the tag before, which was still being
// completed when the run failed: its tag came first, so its error is logged
// first. The run's own error follows through the catch-all. False when the
// log cannot take the line.
bool LogEarlierFailure(RunContext& run, std::exception_ptr failure) {
  if (!failure) return true;
  try {
    run.log.Error(std::string(kUnhandledErrorPrefix) + Describe(failure));
    return true;
  } catch (...) {
    return false;
  }
}

// What a provider reports while a connection opens (a wait for a server
// that is starting up) goes to the log as a WARN line.
std::function<void(const std::string&)> ProviderWarnings(RunContext& run) {
  return [&run](const std::string& warning) { run.log.Warn(warning); };
}

// Every tag in list order: its "reading tag" line, its export by
// `export_tag(position, name)`, its statistics and warnings; then the last
// file's completion. A failure logs the failure of the file before it first
// (see LogEarlierFailure) and goes on to Run's catch-all.
template <typename Exporter, typename ExportOne>
std::int64_t ExportEveryTag(RunContext& run, Exporter& exporter, const LoadedTags& tags,
                            const std::string& number_of_samples, ExportOne export_tag) {
  try {
    std::int64_t rows = 0;
    for (std::int32_t position = 1; position <= tags.count; ++position) {
      const std::string_view tag_name = tags.tags.Name(position);
      run.log.Debug("reading tag " + LogNumber(position) + std::string(tag_name));
      const TagResult result = export_tag(position, tag_name);
      LogTagResult(run, tag_name, result, number_of_samples);
      rows += result.sample_count;
    }
    exporter.Finish();
    return rows;
  } catch (...) {
    LogEarlierFailure(run, exporter.FinishAfterFailure());
    throw;
  }
}

// A dry run's export step on the open connections: the newest window's
// query of every tag, and no file (see FirstWindowProbe).
std::int64_t ProbeEveryTag(RunContext& run, std::vector<Connection*> connections,
                           const LoadedSettings& settings, const DayBoundaries& boundaries,
                           const LoadedTags& tags) {
  // What the historian found wrong in its setup that a run gets past (a
  // password file the server login cannot use) is the same on every
  // connection.
  for (const std::string& line : connections.front()->SetupReport()) run.log.Debug(line);
  for (const std::string& warning : connections.front()->SetupWarnings()) run.log.Warn(warning);
  FirstWindowProbe probe(std::move(connections), settings.base_query, boundaries);
  return ExportEveryTag(
      run, probe, tags, settings.values.number_of_samples,
      [&](std::int32_t, std::string_view tag_name) { return probe.ExportTag(tag_name); });
}

// Exports every tag on an open connection (a dry run only probes), then
// closes it. Returns the rows written.
std::int64_t ExportOnOpenConnection(RunContext& run, Connection& connection,
                                    const LoadedSettings& settings, const DayBoundaries& boundaries,
                                    const LoadedTags& tags) {
  if (run.check()) {
    const std::int64_t rows = ProbeEveryTag(run, {&connection}, settings, boundaries, tags);
    connection.Close();
    return rows;
  }
  TagExporter exporter(run.env, connection, settings.base_query, boundaries,
                       settings.values.output_dir);
  const std::int64_t rows = ExportEveryTag(
      run, exporter, tags, settings.values.number_of_samples,
      [&](std::int32_t, std::string_view tag_name) { return exporter.ExportTag(tag_name); });
  connection.Close();
  return rows;
}

std::int64_t ExportOnOneConnection(RunContext& run, const ProviderOpener& opener,
                                   LoadedSettings& settings, const DayBoundaries& boundaries,
                                   const LoadedTags& tags, ConnectWait wait,
                                   int answer_wait_seconds) {
  Connection connection(opener, ProviderWarnings(run));
  connection.SetAnswerWait(answer_wait_seconds);
  Connect(run, connection, settings.values, wait);
  return ExportOnOpenConnection(run, connection, settings, boundaries, tags);
}

// The warning of a run that got fewer connections than it asked for, the
// historian having no free slot for the next one.
std::string NoFreeSlotWarning(const std::string& historian, std::size_t opened, int count) {
  return historian + " has no free connection slot for connection " + std::to_string(opened + 1) +
         " of " + std::to_string(count) + ": the run uses " + std::to_string(opened) +
         " connections";
}

// As on one connection, with `count` connections opened at once and the
// tags read ahead on them (see ParallelTagExporter). When the historian has
// no free slot for them all, the run goes on with those it got, one as on
// one connection; `totals.connections` becomes the number opened.
void ExportOnConnections(RunContext& run, const ProviderOpener& opener, LoadedSettings& settings,
                         const DayBoundaries& boundaries, const LoadedTags& tags, ConnectWait wait,
                         int answer_wait_seconds, ExportTotals& totals) {
  run.log.Debug("connecting to srv ");
  std::string connection_string = BuildConnectionString(
      settings.values.server, settings.values.user_name, settings.values.pass_word);
  settings.values.Wipe();
  OpenedConnections opened;
  try {
    opened = OpenConnections(opener, connection_string, totals.connections, ProviderWarnings(run),
                             wait, answer_wait_seconds);
  } catch (...) {
    SecureWipe(connection_string);
    throw;
  }
  SecureWipe(connection_string);
  std::vector<std::unique_ptr<Connection>>& connections = opened.connections;
  if (!opened.short_of_slots.empty()) {
    run.log.Warn(NoFreeSlotWarning(opened.short_of_slots, connections.size(), totals.connections));
  }
  totals.connections = static_cast<int>(connections.size());
  run.log.Debug("connected succesfully");
  if (connections.size() == 1) {
    totals.rows = ExportOnOpenConnection(run, *connections.front(), settings, boundaries, tags);
    return;
  }
  std::vector<Connection*> open;
  for (const std::unique_ptr<Connection>& connection : connections) {
    open.push_back(connection.get());
  }
  if (run.check()) {
    totals.rows = ProbeEveryTag(run, open, settings, boundaries, tags);
  } else {
    ParallelTagExporter exporter(
        run.env, open, settings.base_query, boundaries, settings.values.output_dir,
        TagSequence{tags.count,
                    [&tags](std::int32_t position) { return tags.tags.Name(position); }});
    totals.rows = ExportEveryTag(
        run, exporter, tags, settings.values.number_of_samples,
        [&](std::int32_t position, std::string_view) { return exporter.ExportTag(position); });
  }
  for (const std::unique_ptr<Connection>& connection : connections) connection->Close();
}

// The connectWait setting, checked for every kind of archive; -1 (with the
// ERROR logged) when it is of the wrong form.
int CheckedConnectWait(RunContext& run, const RunSettings& settings) {
  const int seconds = ConnectWaitSeconds(settings.connect_wait);
  if (seconds < 0) {
    run.log.Error("connectWait must be a whole number from 0 to " +
                  std::to_string(kMaxConnectWaitSeconds) + ", not '" + settings.connect_wait + "'");
  }
  return seconds;
}

// The answer wait of the settings; 0, after its ERROR line, when the value
// has the wrong form. Checked for every kind of archive, so that a settings
// file means the same whichever archive it names.
int CheckedAnswerWait(RunContext& run, const std::string& text) {
  const int seconds = AnswerWaitSeconds(text);
  if (seconds == 0) {
    run.log.Error("answerWait must be a whole number from " +
                  std::to_string(kMinAnswerWaitSeconds) + " to " +
                  std::to_string(kMaxAnswerWaitSeconds) + ", not '" + text + "'");
  }
  return seconds;
}

// A password or a tag name cut to the length a settings value can hold
// would log in with another password or export another tag, so the run
// stops before it connects. Logs the reason and returns kStop then.
Next CheckNothingCut(RunContext& run, const RunSettings& settings, const LoadedTags& tags) {
  if (settings.pass_word_cut) {
    run.log.Error(kPassWordTooLongError);
    return Next::kStop;
  }
  if (tags.first_cut_position > 0) {
    run.log.Error("the name of tag " + std::to_string(tags.first_cut_position) +
                  " is longer than the 254 characters a setting can hold and would be cut");
    return Next::kStop;
  }
  return Next::kGoOn;
}

// A run whose settings name a source description (a plant's own tables)
// reads and checks it before it connects; its mistakes are the run's ERROR.
// The providers are then told of it with every connection. Without one, the
// opener is the one given.
StepResult<ProviderOpener> WithSource(RunContext& run, const ProviderOpener& opener,
                                      const SourceCheck& check_source, const std::string& source) {
  if (source.empty()) return GoOn(opener);
  try {
    if (!check_source) throw Error("source " + source + ": this Quorvel reads no plant's tables");
    check_source(source);
  } catch (const Error& e) {
    run.log.Error(e.description());
    return Stop<ProviderOpener>();
  }
  return GoOn(ProviderOpener([opener, source](const ConnectionTarget& target) {
    ConnectionTarget with_source = target;
    with_source.source = source;
    return opener(with_source);
  }));
}

// Connects and exports every tag. A connections, connectWait or answerWait
// setting of the wrong form, a setting that was cut, or a mistake of the
// source description, stops the run before it connects.
StepResult<ExportTotals> ExportAllTags(RunContext& run, const ProviderOpener& given_opener,
                                       const SourceCheck& check_source, LoadedSettings& settings,
                                       const DayBoundaries& boundaries, const LoadedTags& tags) {
  const int wanted = ConnectionCount(settings.values.connections);
  if (wanted == 0) {
    run.log.Error("connections must be a whole number from 1 to " +
                  std::to_string(kMaxConnections) + ", not '" + settings.values.connections + "'");
    return Stop<ExportTotals>();
  }
  const int connect_wait = CheckedConnectWait(run, settings.values);
  if (connect_wait < 0) return Stop<ExportTotals>();
  const ConnectWait wait{connect_wait, true};
  const int answer_wait_seconds = CheckedAnswerWait(run, settings.values.answer_wait);
  if (answer_wait_seconds == 0) return Stop<ExportTotals>();
  if (CheckNothingCut(run, settings.values, tags) == Next::kStop) return Stop<ExportTotals>();
  const StepResult<ProviderOpener> with_source =
      WithSource(run, given_opener, check_source, settings.values.source);
  if (with_source.next == Next::kStop) return Stop<ExportTotals>();
  const ProviderOpener& opener = with_source.value;
  // Never more connections than tags; one even for none, as the run still
  // connects.
  ExportTotals totals;
  totals.connections = tags.count < wanted ? std::max(tags.count, 1) : wanted;
  if (run.check()) run.log.Debug("connections: " + std::to_string(totals.connections));
  if (totals.connections == 1) {
    totals.rows =
        ExportOnOneConnection(run, opener, settings, boundaries, tags, wait, answer_wait_seconds);
  } else {
    ExportOnConnections(run, opener, settings, boundaries, tags, wait, answer_wait_seconds, totals);
  }
  return GoOn(totals);
}

// The last line before "Finished succesfully": what the run did, with its
// seconds from its start written as the statistics lines write theirs.
void LogSummary(RunContext& run, const LoadedTags& tags, const ExportTotals& totals,
                double started) {
  const std::int32_t exported = std::max<std::int32_t>(tags.count, 0);
  run.log.Debug("exported " + std::to_string(exported) + " tags, " + std::to_string(totals.rows) +
                " rows in " + LogReal(run.env.MonotonicSeconds() - started) +
                " seconds; connections: " + std::to_string(totals.connections));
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
    const KeptLogs kept = ReadKeptLogs(env_, SettingsPathOf(env_, command_text));
    keep_failures = KeepOldLogs(env_, log_path, kept.count);
    log_ = RunLog::Create(env_, log_path);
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
  try {
    current_directory = env_.CurrentDirectory();
    log_ = RunLog::CreateCheckReport(env_, env_.OpenStandardOutput());
  } catch (const std::exception& error) {
    return {1, "quorvel: cannot write the check to standard output: " + Describe(error)};
  }
  std::string unhandled;
  try {
    // The run reads keepLogs before its log; the check says what it read.
    const ReportLine kept = KeptLogsLine(ReadKeptLogs(env_, SettingsPathOf(env_, command_text)));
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
