#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "tools/archive/archive_store.h"

namespace quorvel {

inline constexpr std::size_t kMaxPasswordBytes = 1024;

// A password held in one fixed buffer that is wiped when it goes away, so
// that no copy is left behind in freed memory.
class Password {
 public:
  Password() = default;
  ~Password();
  Password(const Password&) = delete;
  Password& operator=(const Password&) = delete;

  std::span<char> buffer() { return bytes_; }
  void set_size(std::size_t size) { size_ = size; }
  std::string_view view() const { return {bytes_.data(), size_}; }

 private:
  std::array<char, kMaxPasswordBytes> bytes_{};
  std::size_t size_ = 0;
};

// Where a new password comes from: a person at a terminal, or a line on
// standard input.
class PasswordSource {
 public:
  virtual ~PasswordSource() = default;
  // True for a person at a terminal, who is asked twice.
  virtual bool interactive() const = 0;
  // Reads one line (without its line end) into `buffer` and returns its
  // length; an interactive source shows `prompt` and does not echo. Throws
  // Error when there is no line or it does not fit into the buffer.
  virtual std::size_t ReadLine(std::string_view prompt, std::span<char> buffer) = 0;
};

// Reads a new password for `user` into `password`: once from a stream, or
// twice from a person, who must type the same both times. Throws Error,
// leaving nothing of the password behind, when it is empty or the two
// differ.
void ReadNewPassword(PasswordSource& source, std::string_view user, Password& password);

// The password's libsodium crypto_pwhash_str hash (Argon2id).
std::string HashPassword(std::string_view password);
// Whether the password matches a hash made by HashPassword.
bool VerifyPassword(const std::string& hash, std::string_view password);

// How many sessions a server archive's user may have at once unless told
// otherwise: above the 64 connections one export run may open.
inline constexpr int kDefaultConnectionLimit = 128;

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
