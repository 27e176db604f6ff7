#pragma once

#include <string>

namespace quorvel {

// Overwrites every byte the string holds (its whole capacity) with zeros
// through a volatile pointer, so the compiler cannot drop the stores as
// dead, then leaves the string empty. For secrets such as a password that
// must not linger in memory after use. Copies made elsewhere are not
// reached.
void SecureWipe(std::string& secret) noexcept;

}  // namespace quorvel
