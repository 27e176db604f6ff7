#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "src/historian/backend/archive_store.h"
#include "tools/archive/cli/password_source.h"

namespace quorvel {

// Adds a login user with a password read from `source`. An existing user
// (names are compared without regard to case) is refused unless
// `replace`, in which case only the password (and on a server the
// connection limit) changes. Returns the user's stored name. Throws Error
// on refusal; the archive is left as it was.
std::string AddUser(ArchiveStore& archive, std::string_view name, PasswordSource& source,
                    bool replace, int connection_limit = kDefaultConnectionLimit);

// Removes a login user; throws Error when there is none of that name.
// Returns how many users are left.
std::int64_t RemoveUser(ArchiveStore& archive, std::string_view name);

}  // namespace quorvel
