#pragma once

#include <array>
#include <cstddef>
#include <istream>
#include <memory>
#include <span>
#include <string>
#include <string_view>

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

// Passwords as lines of a stream (standard input when it is not a
// terminal): each read takes one line, without its LF or CR LF.
class StreamPasswordSource : public PasswordSource {
 public:
  explicit StreamPasswordSource(std::istream& in) : in_(in) {}
  bool interactive() const override { return false; }
  std::size_t ReadLine(std::string_view prompt, std::span<char> buffer) override;

 private:
  std::istream& in_;
};

// Passwords typed at the terminal on standard input, without echo.
class TerminalPasswordSource : public PasswordSource {
 public:
  bool interactive() const override { return true; }
  std::size_t ReadLine(std::string_view prompt, std::span<char> buffer) override;
};

// The source for this process: the terminal when standard input is one,
// otherwise the lines of `in` (standard input).
std::unique_ptr<PasswordSource> MakeStandardPasswordSource(std::istream& in);

}  // namespace quorvel
