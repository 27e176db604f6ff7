/*
 * Upgrades an archive and reports the steps taken.
 */
#include "tools/archive/commands/commands.h"
#include "tools/archive/commands/open_archive.h"

namespace quorvel {

int RunUpgrade(const ParsedCommand& parsed, ToolContext& context) {
  auto archive = OpenArchive(context.env, parsed.arguments[0], ArchiveAccess::kWrite);
  // The steps are kept until the archive is closed, so an upgrade that throws prints none of them.
  const std::vector<std::string> steps = archive->Upgrade();
  archive->Close();
  for (const std::string& step : steps) context.out << step << "\n";
  PrintNotes(*archive, context);
  return kExitSuccess;
}

}  // namespace quorvel
