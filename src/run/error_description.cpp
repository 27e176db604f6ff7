#include "src/run/error_description.h"

#include <new>

namespace quorvel {

std::string Describe(const std::exception& error) {
  if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) return "out of memory";
  return error.what();
}

// The description of an error caught as an exception_ptr, of any kind.
std::string Describe(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return Describe(error);
  } catch (...) {
    return "an error of unknown kind";
  }
}

}  // namespace quorvel
