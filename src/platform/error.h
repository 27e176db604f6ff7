#pragma once

#include <stdexcept>
#include <string>

namespace quorvel {

// The one error type of the program. It is thrown where a failure is found,
// with a description that says what failed and why, and caught once by the
// run driver, which logs the description. `number` carries the program's own
// error numbers (9999 for a malformed date stamp, 6 for an overflow); 0 means
// the error has no number of its own.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& description, int number = 0)
      : std::runtime_error(description), number_(number) {}

  const char* description() const noexcept { return what(); }
  int number() const noexcept { return number_; }

 private:
  int number_;
};

// An error of the operating system. The description gives the context and
// the reason ("cannot create 'out/x.csv': Permission denied"); reason() is the
// system's text alone ("Permission denied"), for callers that add their own
// context.
class SystemError : public Error {
 public:
  SystemError(const std::string& context, const std::string& reason)
      : Error(context + ": " + reason), reason_(reason) {}
  const std::string& reason() const noexcept { return reason_; }

 private:
  std::string reason_;
};

// Error numbers the program raises itself.
inline constexpr int kErrorOverflow = 6;
inline constexpr int kErrorTypeMismatch = 13;
inline constexpr int kErrorDateFormat = 9999;

}  // namespace quorvel
