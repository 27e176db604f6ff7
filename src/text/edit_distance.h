#pragma once

#include <cstddef>
#include <string_view>

namespace quorvel {

// The number of single-byte insertions, deletions and substitutions that
// turn `a` into `b`, ASCII letter case aside (Levenshtein distance), or
// `limit` + 1 when it is more than `limit`. Texts whose lengths differ by
// more than `limit` cost nothing to compare; otherwise time grows with the
// product of the lengths.
std::size_t EditDistanceIgnoringAsciiCase(std::string_view a, std::string_view b,
                                          std::size_t limit);

}  // namespace quorvel
