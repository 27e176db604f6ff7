#pragma once

#include <istream>
#include <memory>

#include "tools/archive/users.h"

namespace quorvel {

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
