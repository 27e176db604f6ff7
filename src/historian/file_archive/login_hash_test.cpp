/*
 * Checks that a hash is Argon2id, verifies with its own password alone, letter case included, and
 * differs when the same password is hashed again.
 */
#include "src/historian/file_archive/login_hash.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(PasswordHashTest, VerifiesOnlyTheRightPassword) {
  const std::string hash = HashPassword("correct horse");
  EXPECT_TRUE(hash.starts_with("$argon2id$")) << hash;
  EXPECT_TRUE(VerifyPassword(hash, "correct horse"));
  EXPECT_FALSE(VerifyPassword(hash, "correct horsE"));
  EXPECT_FALSE(VerifyPassword(hash, ""));
  EXPECT_NE(HashPassword("correct horse"), hash);  // salted
}

}  // namespace
}  // namespace quorvel
