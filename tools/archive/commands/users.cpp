/*
 * Adds and removes login users through the ArchiveStore interface, resolving the typed name to its
 * stored spelling first.
 */
#include "tools/archive/commands/users.h"

#include "src/platform/error.h"

namespace quorvel {
std::string AddUser(ArchiveStore& archive, std::string_view name, PasswordSource& source,
                    bool replace, int connection_limit) {
  if (const auto problem = NameProblem(name)) {
    throw Error("cannot add user '" + std::string(name) + "': " + *problem);
  }
  const std::optional<std::string> existing = archive.FindUser(name);
  if (existing && !replace) {
    throw Error("archive '" + archive.path() + "' has a user '" + *existing +
                "' already; use --replace to give it a new password");
  }
  Password password;
  // Asked for only after the name and any existing user have been checked, so a refused request
  // never prompts.
  ReadNewPassword(source, name, password);
  // Replacing for "BOB" when "Bob" is stored keeps "Bob".
  std::string stored = existing ? *existing : std::string(name);
  // Another program can add the name between FindUser and this call; a false result reports that.
  if (!archive.StoreUser(stored, password.view(), existing.has_value(), connection_limit)) {
    throw Error("archive '" + archive.path() + "' got a user '" + std::string(name) +
                "' from another program meanwhile; nothing was changed");
  }
  return stored;
}

std::int64_t RemoveUser(ArchiveStore& archive, std::string_view name) {
  const std::optional<std::string> existing = archive.FindUser(name);
  if (!existing) {
    throw Error("archive '" + archive.path() + "' has no user '" + std::string(name) + "'");
  }
  archive.DropUser(*existing);
  // Counted anew after the drop; 0 means the last user is gone.
  return static_cast<std::int64_t>(archive.Users().size());
}

}  // namespace quorvel
