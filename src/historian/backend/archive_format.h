#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quorvel {

// The archive's format, as the providers read it and quorvel-archive writes
// it: the format version, the value types of tags, the values a sample can
// hold, and the embedded archive's tables. Nothing here depends on the
// engine that stores an archive.

// The format version an archive records (the embedded archive as its
// PRAGMA user_version). A reader refuses a newer one.
inline constexpr int kArchiveFormatVersion = 1;

// The programs that open an archive, which take its format version each by
// its own rule: Quorvel reads every version up to its own and asks for an
// update on a newer one; quorvel-archive handles its own version only, for
// it writes to what it opens.
enum class ArchiveProgram { kQuorvel, kArchiveTool };

// Why `program` refuses an archive file of that format version, or nullopt
// when it takes it. `archive` names the file as the message starts
// (Quorvel: "plant.qva", quorvel-archive: "archive 'plant.qva'"). Each
// backend has one such check (the server archive's: server_schema.h).
std::optional<std::string> FileFormatVersionProblem(std::int64_t version, ArchiveProgram program,
                                                    std::string_view archive);

// The value type of a tag, as tag.value_type stores it.
enum class ValueType { kFloat, kDouble, kInt16, kInt32, kInt64, kBool, kText, kDateTime };

// Every value type, in the order of the enum.
inline constexpr ValueType kValueTypes[] = {
    ValueType::kFloat, ValueType::kDouble, ValueType::kInt16, ValueType::kInt32,
    ValueType::kInt64, ValueType::kBool,   ValueType::kText,  ValueType::kDateTime};

// The stored name of a type: "float", "double", "int16", "int32", "int64",
// "bool", "text", "datetime".
std::string_view ValueTypeName(ValueType type);
// The type of a stored name, compared exactly (as the schema's CHECK
// allows); nullopt for any other text.
std::optional<ValueType> ValueTypeFromStoredName(std::string_view name);
// The type of a name a user typed, without regard to ASCII case; nullopt for
// an unknown name.
std::optional<ValueType> ValueTypeFromName(std::string_view name);
// Every stored name for messages, joined by ", " and the last one by
// `last_separator`: "float, double, ..., text, datetime" or, with " and ",
// "float, double, ..., text and datetime".
std::string ValueTypeList(std::string_view last_separator = ", ");

// A blob: bytes that no value type stores, but an archive written by other
// means may hold.
struct StoredBlob {
  std::string_view bytes;
  friend bool operator==(const StoredBlob&, const StoredBlob&) = default;
};

// A sample's value as an archive stores it: none (NULL), an integer, a
// real, a text or a blob. Texts and blobs are views: the bytes belong to the
// caller. A value of the tag's type is an integer for int16, int32, int64,
// bool (0 or 1) and datetime (UTC microseconds since 1970), a real or an
// integer for float and double, and a text for text; a reader returns
// anything else as an error value, never drops it.
using StoredValue =
    std::variant<std::monostate, std::int64_t, double, std::string_view, StoredBlob>;

// A quality as the format stores it: a text or an integer.
using StoredQuality = std::variant<std::string_view, std::int64_t>;

// The quality of a sample stored without one.
inline constexpr std::string_view kGoodQuality = "Good NonSpecific";

// The embedded archive: a SQLite database whose user_version is the format
// version. Creates the tables of an empty archive and sets its version.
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

}  // namespace quorvel
