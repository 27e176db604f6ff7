#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace quorvel {

// What the run's one ERROR line for an error it did not expect starts with.
inline constexpr std::string_view kUnhandledErrorPrefix = "Unhandled error in Quorvel: ";

// The description of an error as the log tells it: its own text, or "out of
// memory".
std::string Describe(const std::exception& error);

// The description of an error caught as an exception_ptr, of any kind: "an
// error of unknown kind" for one that is no std::exception.
std::string Describe(std::exception_ptr failure);

}  // namespace quorvel
