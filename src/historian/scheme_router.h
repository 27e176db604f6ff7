#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorvel {

// How both programs tell a server archive from an archive file: by the
// scheme of the text that names it (the exporter's Data Source,
// quorvel-archive's ARCHIVE argument). Schemes are compared without regard
// to ASCII case, as URIs are; every text that is no URI of a known scheme is
// the path of a file. Which schemes there are, each backend's registration
// says (historian/backend/backend.h).

// The scheme of a URI "scheme://...", as written, or nullopt when the text
// has no such form (a scheme is a letter followed by letters, digits, '+',
// '-', '.').
std::optional<std::string_view> UriScheme(std::string_view text);

// A SQLite database file that holds a plant's tables, read by the library
// Quorvel links: "sqlite:/data/plant.db", the prefix matched without
// regard to ASCII case, the path the rest of the text as written.
inline constexpr std::string_view kSqlitePrefix = "sqlite:";
bool IsSqliteConnection(std::string_view text);
// The path after the prefix.
std::string_view SqlitePathOf(std::string_view text);

// The scheme of a historian connection: UriScheme's, or "odbc" for an ODBC
// connection string ("odbc:DSN=plant", historian/odbc/odbc_connection_text.h)
// and "sqlite" for a SQLite file, whose forms have no "//".
std::optional<std::string_view> ConnectionScheme(std::string_view text);
// How a connection of `scheme` begins: "odbc:", "sqlite:", else
// "SCHEME://".
std::string SchemeForm(std::string_view scheme);

// Whether the text is a URI of one of `schemes`, in any case
// ("PostgreSQL://host/db" too).
bool IsUriOfScheme(std::span<const std::string_view> schemes, std::string_view text);

}  // namespace quorvel
