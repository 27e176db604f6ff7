#include "src/run/export_step.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "src/export/first_window_probe.h"
#include "src/export/open_connections.h"
#include "src/export/parallel_export.h"
#include "src/export/tag_export.h"
#include "src/historian/connection.h"
#include "src/historian/connection_string.h"
#include "src/run/error_description.h"
#include "src/settings/connection_settings.h"
#include "src/settings/setting_table.h"
#include "src/text/number_format.h"
#include "src/text/secure_wipe.h"

namespace quorvel {
namespace {

std::string SampleLimitWarning(std::string_view number_of_samples, std::string_view tag_name,
                               const WindowTexts& window) {
  return "numberOfSamples (" + std::string(number_of_samples) + ") reached for tag " +
         std::string(tag_name) + " between '" + window.from_text + "' and '" + window.to_text +
         "': the rest of that window is not exported";
}

// A tag that wrote no rows: one the archive does not hold is told apart
// from one that holds no samples in the period, and says why when the
// archive can (a path several providers hold).
std::string NoSamplesWarning(std::string_view tag_name, const TagResult& result) {
  if (result.presence == TagPresence::kNotHeld && !result.presence_note.empty()) {
    return result.presence_note;
  }
  if (result.presence == TagPresence::kNotHeld) {
    return "tag " + std::string(tag_name) + " is not in the archive";
  }
  return "no samples in the period for tag " + std::string(tag_name);
}

// The warning of a tag whose export file's encoding (fileEncoding) cannot
// hold a character of its name or its text values; `written` is "would be
// written" in a dry run, which sees the name alone.
std::string ReplacedCharactersWarning(std::string_view tag_name, const FileTextEncoder& file_text,
                                      std::string_view written) {
  return "tag " + std::string(tag_name) + ": characters outside code page " +
         std::to_string(file_text.code_page()) + " " + std::string(written) +
         " as '?'; set fileEncoding=utf-8 in [General] to keep them";
}

// A dry run's line of a tag: the rows of its newest window, and what they
// tell: a tag the archive does not hold, a window at its sample limit. (No
// rows in the newest window say nothing of the period.)
void LogProbeResult(RunContext& run, std::string_view tag_name, const TagResult& result,
                    const LoadedSettings& settings) {
  const std::string& number_of_samples = settings.values.number_of_samples;
  run.log.Debug(LogNumber(result.sample_count) + " values in the newest window");
  bool replaced = false;
  (void)settings.file_text.ForFile(tag_name, replaced);
  if (replaced) {
    run.log.Warn(ReplacedCharactersWarning(tag_name, settings.file_text, "would be written"));
  }
  if (result.presence == TagPresence::kNotHeld) {
    run.log.Warn(NoSamplesWarning(tag_name, result));
  }
  for (const WindowTexts& window : result.windows_at_limit) {
    run.log.Warn(SampleLimitWarning(number_of_samples, tag_name, window));
  }
}

// The statistics line of a tag and the warnings about what it left out.
void LogTagResult(RunContext& run, std::string_view tag_name, const TagResult& result,
                  const LoadedSettings& settings) {
  const std::string& number_of_samples = settings.values.number_of_samples;
  if (run.check()) {
    LogProbeResult(run, tag_name, result, settings);
    return;
  }
  run.log.Debug(LogNumber(result.sample_count) + " values read in " + LogReal(result.seconds) +
                " seconds");
  if (result.sample_count == 0) run.log.Warn(NoSamplesWarning(tag_name, result));
  for (const WindowTexts& window : result.windows_at_limit) {
    run.log.Warn(SampleLimitWarning(number_of_samples, tag_name, window));
  }
  if (result.replaced_characters) {
    run.log.Warn(ReplacedCharactersWarning(tag_name, settings.file_text, "written"));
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
                            const LoadedSettings& settings, ExportOne export_tag) {
  try {
    std::int64_t rows = 0;
    for (std::int32_t position = 1; position <= tags.count; ++position) {
      const std::string_view tag_name = tags.tags.Name(position);
      run.log.Debug("reading tag " + LogNumber(position) + std::string(tag_name));
      const TagResult result = export_tag(position, tag_name);
      LogTagResult(run, tag_name, result, settings);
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
  return ExportEveryTag(run, probe, tags, settings, [&](std::int32_t, std::string_view tag_name) {
    return probe.ExportTag(tag_name);
  });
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
                       settings.values.output_dir, settings.file_text);
  const std::int64_t rows = ExportEveryTag(
      run, exporter, tags, settings,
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
                    [&tags](std::int32_t position) { return tags.tags.Name(position); }},
        settings.file_text);
    totals.rows = ExportEveryTag(
        run, exporter, tags, settings,
        [&](std::int32_t position, std::string_view) { return exporter.ExportTag(position); });
  }
  for (const std::unique_ptr<Connection>& connection : connections) connection->Close();
}

// A password or a tag name cut to the length a settings value can hold
// would log in with another password or export another tag, so the run
// stops before it connects. Logs the reason and returns kStop then.
Next CheckNothingCut(RunContext& run, const RunSettings& settings, const LoadedTags& tags) {
  if (settings.pass_word_cut) {
    run.log.Error(CutValueError(setting::kPassWord.name));
    return Next::kStop;
  }
  if (tags.first_cut_position > 0) {
    run.log.Error(CutValueError("the name of tag " + std::to_string(tags.first_cut_position)));
    return Next::kStop;
  }
  return Next::kGoOn;
}

// A run whose settings name a source description (a plant's own tables)
// reads and checks it before it connects; its mistakes are the run's ERROR.
// The providers are then told of it with every connection. Without one, the
// opener is the one given.
StepResult<ProviderOpener> WithSource(RunContext& run, const ProviderOpener& opener,
                                      const SourceCheck& check_source, const std::string& source,
                                      const std::string& server) {
  if (source.empty()) return GoOn(opener);
  try {
    if (!check_source) throw Error("source " + source + ": this Quorvel reads no plant's tables");
    check_source(source, server);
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

}  // namespace

StepResult<ExportTotals> ExportAllTags(RunContext& run, const ProviderOpener& given_opener,
                                       const SourceCheck& check_source, LoadedSettings& settings,
                                       const DayBoundaries& boundaries, const LoadedTags& tags) {
  // Checked for every kind of archive, so that a settings file means the
  // same whichever archive it names.
  const CheckedConnectionNumbers numbers = CheckConnectionNumbers(settings.values);
  if (!numbers.numbers) {
    run.log.Error(numbers.error);
    return Stop<ExportTotals>();
  }
  const int wanted = numbers.numbers->connections;
  const ConnectWait wait{numbers.numbers->connect_wait_seconds, true};
  const int answer_wait_seconds = numbers.numbers->answer_wait_seconds;
  if (CheckNothingCut(run, settings.values, tags) == Next::kStop) return Stop<ExportTotals>();
  const StepResult<ProviderOpener> with_source =
      WithSource(run, given_opener, check_source, settings.values.source, settings.values.server);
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

}  // namespace quorvel
