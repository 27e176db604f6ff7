#pragma once

// The server archive on PostgreSQL as a backend of both programs: its
// readers, its writer for quorvel-archive and its advice. A build without
// it (not_built/postgres_backend.cpp) registers the same schemes refused.

#include <array>
#include <string>
#include <string_view>

#include "src/historian/backend/backend.h"
#include "src/historian/data_source_mask.h"
#include "src/historian/libpq/postgres_schemes.h"

namespace quorvel {

Backend PostgresBackend();

// libpq's keyword=value form would be taken for the path of a file; a file
// of that very name is the archive meant. Refused by both registrations
// (the not_built/ one too).
inline constexpr RefusedForm kKeywordValueIsNoArchive = {
    IsKeywordValueConnection,
    "is written as keyword=value pairs, which Quorvel does not read: write it as a postgresql:// "
    "URI (postgresql://user@host:port/dbname?sslmode=verify-full) or name a service of "
    "pg_service.conf (postgresql:///?service=NAME)",
    true};

}  // namespace quorvel
