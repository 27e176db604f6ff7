#include "tools/archive/commands/commands.h"
#include "tools/archive/commands/open_archive.h"

namespace quorvel {

int RunCreate(const ParsedCommand& parsed, ToolContext& context) {
  auto archive = CreateArchive(context.env, parsed.arguments[0]);
  archive->Close();
  PrintNotes(*archive, context);
  return kExitSuccess;
}

}  // namespace quorvel
