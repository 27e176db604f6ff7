#include <algorithm>
#include <chrono>
#include <exception>
#include <mutex>
#include <vector>

#include "src/historian/backend/writer_pool.h"
#include "tools/archive/cli/option_values.h"
#include "tools/archive/commands/commands.h"
#include "tools/archive/commands/open_archive.h"
#include "tools/archive/import/csv_import.h"

namespace quorvel {
namespace {

constexpr std::string_view kProgram = kProgramName;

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
  WriterPool pool(archive, writers);
  std::vector<std::exception_ptr> failures(files.size());
  std::vector<std::int64_t> stored(files.size(), 0);
  std::vector<bool> finished(files.size(), false);
  std::size_t next = 0;
  std::int64_t samples = 0;
  std::mutex mutex;
  ToolContext quiet = context;
  quiet.progress.stream = nullptr;  // one bar for all files, drawn here
  const auto import = [&](ArchiveStore& connection, std::size_t) {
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
        count = ImportFile(connection, files[i], options, quiet);
      } catch (...) {
        failure = std::current_exception();
      }
      {
        std::lock_guard lock(mutex);
        failures[i] = failure;
        stored[i] = count;
        samples += count;
        finished[i] = true;
      }
      pool.Wake();
    }
  };
  std::size_t rejected = 0;
  std::size_t told = 0;
  {
    ProgressBar bar(
        context.progress, [&] { return context.env.MonotonicSeconds(); }, "import",
        static_cast<std::int64_t>(files.size()));
    // The outcomes in the order of the files, each as soon as it and the
    // files before it are done.
    const auto tell = [&] {
      for (;;) {
        std::unique_lock lock(mutex);
        if (told == files.size()) return;
        if (!finished[told]) {
          const std::int64_t so_far = samples;
          lock.unlock();
          bar.Update(static_cast<std::int64_t>(told), so_far);
          return;
        }
        lock.unlock();
        bar.Finish();
        if (!ReportFile(files[told], failures[told], stored[told], verbose, context)) ++rejected;
        total += stored[told];
        ++told;
      }
    };
    pool.Run(import, tell, std::chrono::milliseconds(200));
  }
  pool.Close();
  return rejected;
}

}  // namespace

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

}  // namespace quorvel
