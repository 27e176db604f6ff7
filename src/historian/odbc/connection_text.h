#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::odbc {

// An ODBC connection string ("DSN=plant;UID=reader" or
// "Driver={MariaDB Unicode};Server=127.0.0.1"): attributes KEY=VALUE
// separated by ';', a value in braces ({...}, a '}' inside doubled) holding
// any character. Keys are matched without regard to ASCII case, as the
// driver manager matches them.

struct Attribute {
  std::string key;    // as written, blanks around it removed
  std::string value;  // braces removed, a doubled '}' made one
};

// The attributes in order; text that is no attribute (a part without '=',
// an empty part) is left out.
std::vector<Attribute> ParseConnectionText(std::string_view text);

// A value as the connection string writes it: in braces, a '}' doubled,
// whatever it holds, so that no ';', '=' or brace can end it early.
std::string Braced(std::string_view value);

// The connection string with the login: without its own UID and PWD (and
// their other spellings, USER and PASSWORD) when `user` or `password` is
// given, then UID={user} and PWD={password}, each in braces.
std::string WithLogin(std::string_view text, std::string_view user, std::string_view password);

// The value of the first attribute `key`; nullopt when there is none.
std::optional<std::string> AttributeValue(std::string_view text, std::string_view key);

// What messages name the data source by: "DSN" or "Driver" and the value,
// "DSN plant", "driver MariaDB Unicode"; "the connection string" when it
// names neither.
std::string DataSourceLabel(std::string_view text);

// The connection string with the value of every PWD or PASSWORD attribute
// written as "****", the rest as written.
std::string MaskConnectionText(std::string_view text);

}  // namespace quorvel::odbc
