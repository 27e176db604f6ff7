#include "tools/archive/cli/option_values.h"
#include "tools/archive/commands/commands.h"
#include "tools/archive/commands/open_archive.h"
#include "tools/archive/commands/users.h"

namespace quorvel {

int RunAddUser(const ParsedCommand& parsed, ToolContext& context) {
  int limit = kDefaultConnectionLimit;
  if (parsed.Has("--connection-limit")) {
    if (!IsServerArchiveLocation(parsed.arguments[0])) {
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

}  // namespace quorvel
