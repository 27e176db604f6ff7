/*
 * Adds one tag to an archive, taking the archive, tag name and value type from the first three
 * arguments, which must all be present because they are indexed unchecked.
 */
#include "tools/archive/commands/commands.h"
#include "tools/archive/commands/open_archive.h"

namespace quorvel {

int RunAddTag(const ParsedCommand& parsed, ToolContext& context) {
  // Checked before the archive is opened for writing, so a mistyped type ends as a usage error
  // without touching the archive.
  const auto type = ValueTypeFromName(parsed.arguments[2]);
  if (!type) {
    throw UsageError(
        "'" + parsed.arguments[2] + "' is not a value type; use one of " + ValueTypeList(),
        "add-tag");
  }
  auto archive = OpenArchive(context.env, parsed.arguments[0], ArchiveAccess::kWrite);
  // Without --description, Value gives an empty string.
  archive->AddTag(parsed.arguments[1], *type, parsed.Value("--description"));
  archive->Close();
  return kExitSuccess;
}

}  // namespace quorvel
