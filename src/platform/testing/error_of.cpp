#include "src/platform/testing/error_of.h"

#include "src/platform/error.h"

namespace quorvel::test_support {

std::string ErrorOf(const std::function<void()>& action, std::string_view none) {
  try {
    action();
  } catch (const Error& e) {
    return e.description();
  }
  return std::string(none);
}

}  // namespace quorvel::test_support
