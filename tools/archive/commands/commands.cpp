#include "tools/archive/commands/commands.h"

#include <algorithm>
#include <cstdio>

#include "src/historian/backend/archive_store.h"

namespace quorvel {
namespace {

constexpr std::string_view kProgram = kProgramName;

}  // namespace

void PrintNotes(const ArchiveStore& archive, ToolContext& context) {
  for (const std::string& note : archive.Notes()) {
    context.err << kProgram << ": note: " << note << "\n";
  }
}

void PrintRate(ToolContext& context, std::int64_t samples, double seconds) {
  char line[128];
  std::snprintf(line, sizeof line, "%lld samples in %.2f s (%.0f samples/s)\n",
                static_cast<long long>(samples), seconds,
                static_cast<double>(samples) / std::max(seconds, 1e-6));
  context.err << line;
}

}  // namespace quorvel
