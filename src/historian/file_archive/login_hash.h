#pragma once

#include <string>
#include <string_view>

namespace quorvel {

// The login of an archive file: a password is stored only as its libsodium
// crypto_pwhash_str hash (Argon2id). The writer makes the hash, the reader
// checks a login against it.

// The password's hash. Throws Error when libsodium cannot start or there is
// not enough memory for the hash.
std::string HashPassword(std::string_view password);
// Whether the password matches a stored hash; a stored text too long to be
// a hash matches nothing. Throws Error when libsodium cannot start.
bool VerifyPassword(std::string_view hash, std::string_view password);

}  // namespace quorvel
