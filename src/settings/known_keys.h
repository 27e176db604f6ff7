#pragma once

#include <span>
#include <string_view>

namespace quorvel {

// The keys a run reads from the sections General, Historian and Tags, in
// the order of the README's table of settings; empty for another section.
// The Tags section's "1 Tag", "2 Tag", ... keys are not listed (see
// TagKeyPosition). A setting added to the run is added here too, so that a
// dry run does not take it for a misspelt one.
std::span<const std::string_view> KnownKeys(std::string_view section);

}  // namespace quorvel
