#pragma once

// The URI schemes of a PostgreSQL server, and what a build without the
// PostgreSQL readers says of a text that names one: both backends on
// PostgreSQL (the server archive and a plant's tables) register them,
// built or not (their not_built/ registrations).

#include <array>
#include <string>
#include <string_view>

#include "src/historian/data_source_mask.h"

namespace quorvel {

// "postgresql://...", "postgres://...".
inline constexpr std::array<std::string_view, 2> kPostgresSchemes = {"postgresql", "postgres"};

// The reason a build of the file archive only gives.
inline constexpr std::string_view kFileArchiveOnly =
    "this build reads the file archive only, for now";

// Why such a build refuses `location` (masked) as an archive: "archive
// '...' is on a PostgreSQL server: ...".
inline std::string ServerArchiveNotBuiltMessage(const std::string& location) {
  return "archive '" + MaskDataSource(location) +
         "' is on a PostgreSQL server: this build reads and writes archive files only, for now";
}

}  // namespace quorvel
