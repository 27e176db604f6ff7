#pragma once

#include <string_view>

#include "historian/archive_format.h"

struct sqlite3_stmt;

namespace quorvel {

// The stored value in `column` of the statement's current row, as SQLite
// holds it: NULL, an integer, a real, a text or a blob. Texts and blobs
// are views into SQLite's buffer, valid until the statement steps or
// resets.
StoredValue ReadStoredValue(sqlite3_stmt* statement, int column);

// The text of a column of the statement's current row as a view into
// SQLite's buffer (empty for NULL), valid until the statement steps or
// resets.
std::string_view ColumnText(sqlite3_stmt* statement, int column);

}  // namespace quorvel
