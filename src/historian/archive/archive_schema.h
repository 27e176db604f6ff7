#pragma once

#include <string_view>

namespace quorvel {

// The embedded archive's file format: a SQLite database whose user_version
// is the format version.
inline constexpr int kArchiveFormatVersion = 1;

// Creates the tables of an empty archive and sets its format version.
inline constexpr std::string_view kArchiveSchemaSql = R"sql(
CREATE TABLE tag (
  id          INTEGER PRIMARY KEY,
  name        TEXT NOT NULL UNIQUE COLLATE NOCASE,
  value_type  TEXT NOT NULL CHECK (value_type IN
              ('float','double','int16','int32','int64','bool','text','datetime')),
  description TEXT NOT NULL DEFAULT ''
);
CREATE TABLE sample (
  tag_id   INTEGER NOT NULL REFERENCES tag(id),
  time_us  INTEGER NOT NULL,
  value,
  quality  NOT NULL DEFAULT 'Good NonSpecific',
  PRIMARY KEY (tag_id, time_us)
) WITHOUT ROWID;
CREATE TABLE login (
  name          TEXT PRIMARY KEY COLLATE NOCASE,
  password_hash TEXT NOT NULL
);
PRAGMA user_version = 1;
)sql";

// The value types a tag can have, as stored in tag.value_type.
inline constexpr std::string_view kArchiveValueTypes[] = {"float", "double", "int16", "int32",
                                                          "int64", "bool",   "text",  "datetime"};

}  // namespace quorvel
