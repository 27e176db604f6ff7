#include "src/text/secure_wipe.h"

namespace quorvel {

void SecureWipe(std::string& secret) noexcept {
  // Growing to the capacity never reallocates, and it makes the bytes past
  // the current length (left over from a longer value) part of the string,
  // so they are wiped too.
  secret.resize(secret.capacity());
  volatile char* bytes = secret.data();
  for (std::size_t i = 0; i < secret.size(); ++i) bytes[i] = '\0';
  secret.clear();
}

}  // namespace quorvel
