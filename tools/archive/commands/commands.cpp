#include "tools/archive/commands/commands.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "historian/scheme_router.h"
#include "time/utc_time.h"
#include "tools/archive/commands/info.h"
#include "tools/archive/commands/open_archive.h"
#include "tools/archive/generate/generator.h"
#include "tools/archive/import/csv_import.h"

namespace quorvel {
namespace {

constexpr std::string_view kProgram = kProgramName;
// More than any sensible run (days of writing) and far from int64 overflow.
constexpr std::int64_t kMaxGeneratedSamples = 1'000'000'000'000;

std::int64_t IntegerOption(const ParsedCommand& parsed, std::string_view name, std::int64_t low,
                           std::int64_t high) {
  const std::string& text = parsed.Value(name);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    throw UsageError(std::string(name) + " needs a whole number from " + std::to_string(low) +
                         " to " + std::to_string(high) + ", not '" + text + "'",
                     std::string(parsed.command->name));
  }
  return value;
}

std::uint64_t SeedOption(const ParsedCommand& parsed) {
  if (!parsed.Has("--seed")) return 1;
  const std::string& text = parsed.Value("--seed");
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) {
    throw UsageError(
        "--seed needs a whole number from 0 to 18446744073709551615, not '" + text + "'",
        "generate");
  }
  return value;
}

// Seconds, fractions allowed, as whole microseconds.
std::int64_t IntervalOption(const ParsedCommand& parsed) {
  const std::string& text = parsed.Value("--interval");
  double seconds = 0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), seconds, std::chars_format::fixed);
  const double micros = std::nearbyint(seconds * 1e6);
  if (error != std::errc() || end != text.data() + text.size() || !(micros >= 1) || micros > 1e15) {
    throw UsageError(
        "--interval needs a number of seconds above 0 (such as 10 or 0.5), not '" + text + "'",
        "generate");
  }
  return static_cast<std::int64_t>(micros);
}

std::int64_t TimeOption(const ParsedCommand& parsed, std::string_view name, std::int64_t now) {
  try {
    return ParseTimeArgument(parsed.Value(name), now);
  } catch (const Error& e) {
    throw UsageError(std::string(name) + ": " + e.what(), std::string(parsed.command->name));
  }
}

// One character, or the word tab.
char DelimiterOption(const ParsedCommand& parsed) {
  const std::string& text = parsed.Value("--delimiter");
  if (text == "tab" || text == "\\t") return '\t';
  if (text.size() == 1 && text != "\"" && text != " " && text != "\r" && text != "\n")
    return text[0];
  throw UsageError("--delimiter needs one character such as ';' or '|', or the word tab, not '" +
                       text + "' (double quotes and blanks cannot separate fields)",
                   "import");
}

std::vector<SignalKind> TypesOption(const ParsedCommand& parsed) {
  std::vector<SignalKind> kinds;
  if (!parsed.Has("--types")) return kinds;
  std::string_view rest = parsed.Value("--types");
  for (;;) {
    const std::size_t comma = rest.find(',');
    const std::string_view item = rest.substr(0, comma);
    const auto kind = SignalKindFromName(item);
    if (!kind) {
      throw UsageError("--types: '" + std::string(item) + "' is not a kind of tag; use " +
                           ValueTypeList() + " or valve, separated by commas",
                       "generate");
    }
    kinds.push_back(*kind);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return kinds;
}

void PrintRate(ToolContext& context, std::int64_t samples, double seconds) {
  char line[128];
  std::snprintf(line, sizeof line, "%lld samples in %.2f s (%.0f samples/s)\n",
                static_cast<long long>(samples), seconds,
                static_cast<double>(samples) / std::max(seconds, 1e-6));
  context.err << line;
}

}  // namespace

void PrintNotes(const ArchiveStore& archive, ToolContext& context) {
  for (const std::string& note : archive.Notes()) {
    context.err << kProgram << ": note: " << note << "\n";
  }
}

int RunCreate(const ParsedCommand& parsed, ToolContext& context) {
  auto archive = CreateArchive(context.env, parsed.arguments[0]);
  archive->Close();
  PrintNotes(*archive, context);
  return kExitSuccess;
}

int RunUpgrade(const ParsedCommand& parsed, ToolContext& context) {
  auto archive = OpenArchive(context.env, parsed.arguments[0], ArchiveAccess::kWrite);
  const std::vector<std::string> steps = archive->Upgrade();
  archive->Close();
  for (const std::string& step : steps) context.out << step << "\n";
  PrintNotes(*archive, context);
  return kExitSuccess;
}

int RunAddTag(const ParsedCommand& parsed, ToolContext& context) {
  const auto type = ValueTypeFromName(parsed.arguments[2]);
  if (!type) {
    throw UsageError(
        "'" + parsed.arguments[2] + "' is not a value type; use one of " + ValueTypeList(),
        "add-tag");
  }
  auto archive = OpenArchive(context.env, parsed.arguments[0], ArchiveAccess::kWrite);
  archive->AddTag(parsed.arguments[1], *type, parsed.Value("--description"));
  archive->Close();
  return kExitSuccess;
}

// Imports one file; throws ImportRejected when it is refused or unreadable.
std::int64_t ImportFile(ArchiveStore& archive, const std::string& file,
                        const ImportOptions& options, ToolContext& context) {
  std::string content;
  try {
    content = context.env.ReadFile(file);
  } catch (const Error& e) {
    throw ImportRejected(e.what());
  }
  ProgressBar bar(
      context.progress, [&] { return context.env.MonotonicSeconds(); }, file,
      static_cast<std::int64_t>(content.size()));
  return ImportCsv(
      archive, context.env, file, content, options,
      [&](std::size_t bytes, std::int64_t n) { bar.Update(static_cast<std::int64_t>(bytes), n); });
}

// Tells how one file's import went: a refused file with its problems, then
// "nothing of FILE was imported"; an import that failed otherwise (the
// server went away, say) the same way, as its transaction was rolled back.
// Returns whether the file was imported.
bool ReportFile(const std::string& file, const std::exception_ptr& failure, std::int64_t stored,
                bool verbose, ToolContext& context) {
  if (!failure) {
    if (verbose) context.err << file << ": " << stored << " samples imported\n";
    return true;
  }
  std::vector<std::string> problems;
  try {
    std::rethrow_exception(failure);
  } catch (const ImportRejected& e) {
    problems = e.problems();
  } catch (const std::exception& e) {
    problems = {e.what()};
  }
  for (std::size_t p = 0; p < problems.size(); ++p) {
    context.err << kProgram << ": " << problems[p];
    if (p + 1 == problems.size()) context.err << "; nothing of " << file << " was imported";
    context.err << "\n";
  }
  return false;
}

// The files of an import shared out to several writers, each on a
// connection of its own and each file in a transaction of its own; the
// outcomes are told in the order of the files, and one bar shows the
// progress of all.
std::size_t ImportInParallel(ArchiveStore& archive, const std::vector<std::string>& files,
                             const ImportOptions& options, bool verbose, std::size_t writers,
                             ToolContext& context, std::int64_t& total) {
  std::vector<std::unique_ptr<ArchiveStore>> connections;
  for (std::size_t w = 0; w < writers; ++w) connections.push_back(archive.OpenAnother());
  std::vector<std::exception_ptr> failures(files.size());
  std::vector<std::int64_t> stored(files.size(), 0);
  std::vector<bool> finished(files.size(), false);
  std::size_t next = 0;
  std::int64_t samples = 0;
  std::mutex mutex;
  std::condition_variable done;
  ToolContext quiet = context;
  quiet.progress.stream = nullptr;  // one bar for all files, drawn here
  std::vector<std::thread> threads;
  for (std::size_t w = 0; w < writers; ++w) {
    threads.emplace_back([&, w] {
      for (;;) {
        std::size_t i = 0;
        {
          std::lock_guard lock(mutex);
          if (next == files.size()) break;
          i = next++;
        }
        std::exception_ptr failure;
        std::int64_t count = 0;
        try {
          count = ImportFile(*connections[w], files[i], options, quiet);
        } catch (...) {
          failure = std::current_exception();
        }
        std::lock_guard lock(mutex);
        failures[i] = failure;
        stored[i] = count;
        samples += count;
        finished[i] = true;
        done.notify_one();
      }
    });
  }
  std::size_t rejected = 0;
  {
    ProgressBar bar(
        context.progress, [&] { return context.env.MonotonicSeconds(); }, "import",
        static_cast<std::int64_t>(files.size()));
    for (std::size_t told = 0; told < files.size(); ++told) {
      std::unique_lock lock(mutex);
      while (!finished[told]) {
        done.wait_for(lock, std::chrono::milliseconds(200));
        bar.Update(static_cast<std::int64_t>(told), samples);
      }
      lock.unlock();
      bar.Finish();
      if (!ReportFile(files[told], failures[told], stored[told], verbose, context)) ++rejected;
      total += stored[told];
    }
  }
  for (std::thread& thread : threads) thread.join();
  for (auto& connection : connections) connection->Close();
  return rejected;
}

int RunImport(const ParsedCommand& parsed, ToolContext& context) {
  ImportOptions options;
  options.replace = parsed.Has("--replace");
  if (parsed.Has("--timezone")) {
    options.bias_minutes = static_cast<int>(IntegerOption(parsed, "--timezone", -1440, 1440));
  }
  options.daylight_saving = parsed.Has("--daylight-saving");
  if (parsed.Has("--delimiter")) options.delimiter = DelimiterOption(parsed);
  options.decimal_comma = parsed.Has("--decimal-comma");
  const bool verbose = parsed.Has("--verbose");
  auto archive = OpenArchive(context.env, parsed.arguments[0], ArchiveAccess::kBulkWrite);
  const double start = context.env.MonotonicSeconds();
  std::int64_t total = 0;
  std::size_t rejected = 0;
  const std::vector<std::string> files(parsed.arguments.begin() + 1, parsed.arguments.end());
  const std::size_t writers =
      std::min<std::size_t>(static_cast<std::size_t>(archive->WriterCount()), files.size());
  if (writers > 1) {
    rejected = ImportInParallel(*archive, files, options, verbose, writers, context, total);
  } else {
    for (const std::string& file : files) {
      try {
        const std::int64_t stored = ImportFile(*archive, file, options, context);
        total += stored;
        ReportFile(file, nullptr, stored, verbose, context);
      } catch (const ImportRejected&) {
        ++rejected;
        ReportFile(file, std::current_exception(), 0, verbose, context);
      }
    }
  }
  archive->Close();
  if (verbose) PrintRate(context, total, context.env.MonotonicSeconds() - start);
  if (rejected == 0) return kExitSuccess;
  context.err << kProgram << ": " << rejected << " of " << files.size() << " files refused\n";
  return kExitFailure;
}

int RunGenerate(const ParsedCommand& parsed, ToolContext& context) {
  GenerateOptions options;
  options.tags = static_cast<int>(IntegerOption(parsed, "--tags", 1, 1'000'000));
  options.from_us = TimeOption(parsed, "--from", context.now_us);
  options.to_us = TimeOption(parsed, "--to", context.now_us);
  options.interval_us = IntervalOption(parsed);
  options.seed = SeedOption(parsed);
  options.kinds = TypesOption(parsed);
  options.replace = parsed.Has("--replace");
  if (options.from_us > options.to_us) {
    throw UsageError("--from (" + FormatIsoTime(options.from_us) + ") is after --to (" +
                         FormatIsoTime(options.to_us) + ")",
                     "generate");
  }
  std::int64_t first_us = 0;
  const std::int64_t steps = SampleSteps(options, first_us);
  if (steps > kMaxGeneratedSamples / options.tags) {
    throw UsageError("--tags " + std::to_string(options.tags) + " with " + std::to_string(steps) +
                         " samples each is more than " + std::to_string(kMaxGeneratedSamples) +
                         " samples: choose a shorter period, a longer interval or fewer tags",
                     "generate");
  }
  auto archive = OpenArchive(context.env, parsed.arguments[0], ArchiveAccess::kBulkWrite);
  const double start = context.env.MonotonicSeconds();
  std::int64_t stored = 0;
  {
    ProgressBar bar(
        context.progress, [&] { return context.env.MonotonicSeconds(); }, "generate",
        steps * options.tags);
    stored = Generate(*archive, options,
                      [&](std::int64_t done, std::int64_t samples) { bar.Update(done, samples); });
  }
  archive->Close();
  if (parsed.Has("--verbose")) PrintRate(context, stored, context.env.MonotonicSeconds() - start);
  return kExitSuccess;
}

int RunAddUser(const ParsedCommand& parsed, ToolContext& context) {
  int limit = kDefaultConnectionLimit;
  if (parsed.Has("--connection-limit")) {
    if (!IsServerArchiveUri(parsed.arguments[0])) {
      throw UsageError(
          "--connection-limit is for the reader roles of a server archive; an archive file has "
          "no sessions to limit",
          "add-user");
    }
    limit = static_cast<int>(IntegerOption(parsed, "--connection-limit", 1, 10000));
  }
  auto archive = OpenArchive(context.env, parsed.arguments[0], ArchiveAccess::kWrite);
  const std::string user =
      AddUser(*archive, parsed.arguments[1], context.passwords, parsed.Has("--replace"), limit);
  const std::vector<std::string> notes = archive->UserNotes(user);
  archive->Close();
  for (const std::string& note : notes) context.out << note << "\n";
  return kExitSuccess;
}

int RunRemoveUser(const ParsedCommand& parsed, ToolContext& context) {
  auto archive = OpenArchive(context.env, parsed.arguments[0], ArchiveAccess::kWrite);
  const std::int64_t left = RemoveUser(*archive, parsed.arguments[1]);
  const bool login_off = left == 0 && archive->OpenWithoutUsers();
  archive->Close();
  if (login_off) {
    context.err << kProgram << ": note: " << archive->path()
                << " has no users now, so login is off: anyone who can read the file can "
                   "open it\n";
  }
  return kExitSuccess;
}

int RunInfo(const ParsedCommand& parsed, ToolContext& context) {
  const std::string format = parsed.Has("--format") ? parsed.Value("--format") : "table";
  if (format != "table" && format != "ini" && format != "csv") {
    throw UsageError("--format needs table, ini or csv, not '" + format + "'", "info");
  }
  auto archive = OpenArchive(context.env, parsed.arguments[0], ArchiveAccess::kRead);
  const ArchiveSummary summary = SummarizeArchive(*archive);
  archive->Close();
  if (format == "csv") {
    context.out << FormatTagsCsv(summary);
  } else if (format == "ini") {
    const TagListText list = FormatTagsIni(summary);
    context.out << list.text;
    for (const std::string& line : list.left_out) context.err << kProgram << ": " << line << "\n";
    if (!list.left_out.empty()) return kExitFailure;
  } else {
    context.out << FormatSummary(archive->path(), summary, parsed.Has("--tags"));
  }
  return kExitSuccess;
}

}  // namespace quorvel
