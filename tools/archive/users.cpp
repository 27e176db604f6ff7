/*
 * Adds and removes the users of an archive, and hashes and checks their passwords with libsodium.
 * AddUser settles the name first, then has ReadNewPassword fill a Password that wipes itself, and
 * hands the plain text to the store.
 */
#include "tools/archive/users.h"

#include <sodium.h>

#include "platform/error.h"

namespace quorvel {
namespace {

// The cost of the hash: libsodium's interactive level (64 MiB, a fraction
// of a second), enough for a password checked once per export run.
constexpr unsigned long long kHashOpsLimit = crypto_pwhash_OPSLIMIT_INTERACTIVE;
constexpr std::size_t kHashMemLimit = crypto_pwhash_MEMLIMIT_INTERACTIVE;

// sodium_init may be called repeatedly, so each function that hashes can call this first.
void InitSodium() {
  if (sodium_init() < 0) throw Error("cannot start libsodium, which hashes passwords");
}

}  // namespace

// sodium_memzero is not optimized away, as a plain memset before the end of an object's life may
// be.
Password::~Password() { sodium_memzero(bytes_.data(), bytes_.size()); }

void ReadNewPassword(PasswordSource& source, std::string_view user, Password& password) {
  const std::string who(user);
  password.set_size(source.ReadLine("Password for " + who + ": ", password.buffer()));
  if (password.view().empty()) {
    throw Error("the password for user '" + who + "' is empty; an empty password is not accepted");
  }
  // Only a person typing can mistype unseen; piped input holds the password once.
  if (!source.interactive()) return;
  Password again;
  again.set_size(source.ReadLine("Repeat the password for " + who + ": ", again.buffer()));
  if (again.view() != password.view()) {
    sodium_memzero(password.buffer().data(), password.buffer().size());
    password.set_size(0);
    throw Error("the two passwords typed for user '" + who + "' differ; nothing was changed");
  }
}

// The string carries its random salt and cost settings, so equal passwords give different strings
// and VerifyPassword needs no settings.
std::string HashPassword(std::string_view password) {
  InitSodium();
  char hash[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(hash, password.data(), password.size(), kHashOpsLimit, kHashMemLimit) !=
      0) {
    throw Error("cannot hash the password: not enough memory (" +
                std::to_string(kHashMemLimit >> 20) + " MiB are needed)");
  }
  return hash;
}

bool VerifyPassword(const std::string& hash, std::string_view password) {
  InitSodium();
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

std::string AddUser(ArchiveStore& archive, std::string_view name, PasswordSource& source,
                    bool replace, int connection_limit) {
  if (const auto problem = NameProblem(name)) {
    throw Error("cannot add user '" + std::string(name) + "': " + *problem);
  }
  // Looked up before the password is read, so nobody types one for a request that is refused.
  const std::optional<std::string> existing = archive.FindUser(name);
  if (existing && !replace) {
    throw Error("archive '" + archive.path() + "' has a user '" + *existing +
                "' already; use --replace to give it a new password");
  }
  Password password;
  ReadNewPassword(source, name, password);
  // A replaced user keeps the stored spelling: adding BOB over bob returns bob.
  std::string stored = existing ? *existing : std::string(name);
  // False means the name was taken between FindUser and this call.
  if (!archive.StoreUser(stored, password.view(), existing.has_value(), connection_limit)) {
    throw Error("archive '" + archive.path() + "' got a user '" + std::string(name) +
                "' from another program meanwhile; nothing was changed");
  }
  return stored;
}

// Returns how many users are left; at 0 the caller can tell that login is off.
std::int64_t RemoveUser(ArchiveStore& archive, std::string_view name) {
  const std::optional<std::string> existing = archive.FindUser(name);
  if (!existing) {
    throw Error("archive '" + archive.path() + "' has no user '" + std::string(name) + "'");
  }
  archive.DropUser(*existing);
  return static_cast<std::int64_t>(archive.Users().size());
}

}  // namespace quorvel
