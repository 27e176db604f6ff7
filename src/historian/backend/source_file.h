#pragma once

#include <cstdint>
#include <string>

#include "src/platform/env.h"

namespace quorvel {

// The text of a source description file, at most MAX_BYTES of it. Throws
// Error "source FILE: ..." when the file does not exist, is not a regular
// text file of at most MAX_BYTES, or cannot be read.
std::string ReadSourceDescriptionText(Env& env, const std::string& file, std::uint64_t max_bytes);

}  // namespace quorvel
