#pragma once

// Shared helpers of the fuzz targets: a property check that makes libFuzzer
// keep the input that broke it, and the rule that a unit throws Error only.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "src/platform/error.h"

namespace quorvel::fuzz {

// The bytes of a text with everything outside printable ASCII written as
// \xNN, cut after `limit` bytes, for a failure report on one line.
inline std::string Printable(std::string_view text, std::size_t limit = 300) {
  std::string out;
  for (std::size_t i = 0; i < text.size() && i < limit; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
    }
  }
  if (text.size() > limit) out += "...";
  return "\"" + out + "\"";
}

// Reports a broken property and aborts; libFuzzer then writes the input to
// a crash file and names it.
[[noreturn]] inline void PropertyFailed(const char* file, int line, const char* property,
                                        const std::string& detail) {
  std::fprintf(stderr, "%s:%d: property broken: %s\n", file, line, property);
  if (!detail.empty()) std::fprintf(stderr, "  %s\n", detail.c_str());
  std::fflush(stderr);
  std::abort();
}

// Runs `body` and returns the Error it throws, if any. Any other exception
// breaks the rule that the units report failures as quorvel::Error only.
template <typename Body>
std::optional<Error> ErrorOf(Body&& body) {
  try {
    body();
    return std::nullopt;
  } catch (const Error& error) {
    return error;
  } catch (const std::exception& other) {
    PropertyFailed(__FILE__, __LINE__, "only quorvel::Error is thrown",
                   std::string("caught: ") + other.what());
  }
}

}  // namespace quorvel::fuzz

// Checks a property of the unit under test. `detail` (a std::string
// expression) is evaluated only when the property is broken.
#define QUORVEL_FUZZ_CHECK(condition, detail)                                    \
  do {                                                                           \
    if (!(condition)) {                                                          \
      ::quorvel::fuzz::PropertyFailed(__FILE__, __LINE__, #condition, (detail)); \
    }                                                                            \
  } while (false)
