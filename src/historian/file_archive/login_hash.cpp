#include "src/historian/file_archive/login_hash.h"

#include <sodium.h>

#include <array>
#include <cstring>

#include "src/platform/error.h"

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

bool VerifyPassword(std::string_view hash, std::string_view password) {
  InitSodium();
  // libsodium reads the hash as a C string of at most STRBYTES.
  std::array<char, crypto_pwhash_STRBYTES> text{};
  if (hash.size() >= text.size()) return false;
  std::memcpy(text.data(), hash.data(), hash.size());
  const bool match = crypto_pwhash_str_verify(text.data(), password.data(), password.size()) == 0;
  sodium_memzero(text.data(), text.size());
  return match;
}

}  // namespace quorvel
