#include "historian/archive/login_hash.h"

#include <sodium.h>

#include "platform/error.h"

namespace quorvel {
namespace {

// The cost of the hash: libsodium's interactive level (64 MiB, a fraction
// of a second), enough for a password checked once per export run.
constexpr unsigned long long kHashOpsLimit = crypto_pwhash_OPSLIMIT_INTERACTIVE;
constexpr std::size_t kHashMemLimit = crypto_pwhash_MEMLIMIT_INTERACTIVE;

void InitSodium() {
  if (sodium_init() < 0) throw Error("cannot start libsodium, which hashes passwords");
}

}  // namespace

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

}  // namespace quorvel
