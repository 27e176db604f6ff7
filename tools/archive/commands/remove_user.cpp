/*
 * Removes one login user from an archive and warns on the error stream when that leaves the
 * archive open to everyone.
 */
#include "tools/archive/commands/commands.h"
#include "tools/archive/commands/open_archive.h"
#include "tools/archive/commands/users.h"

namespace quorvel {
namespace {

constexpr std::string_view kProgram = kProgramName;

}  // namespace

int RunRemoveUser(const ParsedCommand& parsed, ToolContext& context) {
  auto archive = OpenArchive(context.env, parsed.arguments[0], ArchiveAccess::kWrite);
  const std::int64_t left = RemoveUser(*archive, parsed.arguments[1]);
  // OpenWithoutUsers is asked only once no user is left, and before Close, while the archive is
  // still open.
  const bool login_off = left == 0 && archive->OpenWithoutUsers();
  archive->Close();
  if (login_off) {
    context.err << kProgram << ": note: " << archive->path()
                << " has no users now, so login is off: anyone who can read the file can "
                   "open it\n";
  }
  return kExitSuccess;
}

}  // namespace quorvel
