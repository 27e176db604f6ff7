#pragma once

// A plant's own tables as a backend of both programs: read on PostgreSQL
// (libpq), through ODBC and in a SQLite file; summarized for quorvel-archive
// info --source. A build without them (not_built/tables_backend.cpp)
// registers the PostgreSQL schemes refused.

#include "src/historian/backend/backend.h"

namespace quorvel {

Backend TablesBackend();

}  // namespace quorvel
