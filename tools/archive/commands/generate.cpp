#include <charconv>
#include <cmath>
#include <vector>

#include "src/time/utc_time.h"
#include "tools/archive/cli/option_values.h"
#include "tools/archive/commands/commands.h"
#include "tools/archive/commands/open_archive.h"
#include "tools/archive/generate/generator.h"

namespace quorvel {
namespace {

// More than any sensible run (days of writing) and far from int64 overflow.
constexpr std::int64_t kMaxGeneratedSamples = 1'000'000'000'000;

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

}  // namespace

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

}  // namespace quorvel
