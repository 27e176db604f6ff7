#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// The prefix of a historian connection that is an ODBC connection string:
// "odbc:DSN=plant", matched without regard to ASCII case.
inline constexpr std::string_view kOdbcPrefix = "odbc:";
bool IsOdbcConnection(std::string_view data_source);
// The connection string after the prefix.
std::string_view OdbcTextOf(std::string_view data_source);

// How to name an ODBC connection too long for a setting, for the error of
// a run whose server setting was cut.
inline constexpr std::string_view kOdbcLongServerAdvice =
    "put a long ODBC connection string in a DSN of odbc.ini and name it: "
    "server=odbc:DSN=NAME";

// An ODBC connection string ("DSN=plant;UID=reader" or
// "Driver={MariaDB Unicode};Server=127.0.0.1"): attributes KEY=VALUE
// separated by ';', a value in braces ({...}, a '}' inside doubled) holding
// any character. Keys are matched without regard to ASCII case, as the
// driver manager matches them.

struct OdbcAttribute {
  std::string key;    // as written, blanks around it removed
  std::string value;  // braces removed, a doubled '}' made one
};

// The attributes in order; text that is no attribute (a part without '=',
// an empty part) is left out.
std::vector<OdbcAttribute> ParseOdbcText(std::string_view text);

// A value in braces, a '}' doubled, so that no ';', '=' or brace can end
// it early.
std::string OdbcBraced(std::string_view value);

// A value as the connection string writes it: in braces (as above) when it
// holds a ';', starts with a '{' or starts or ends with a blank, which
// would end it early or be trimmed; else as it is. Drivers that take no
// braces (psqlodbc 13 reads "{reader}" as that very name) then still log
// in with an ordinary name or password.
std::string OdbcValue(std::string_view value);

// The connection string with the login: without its own UID and PWD (and
// their other spellings, USER and PASSWORD) when `user` or `password` is
// given, then UID=user and PWD=password, each written by OdbcValue.
std::string OdbcWithLogin(std::string_view text, std::string_view user, std::string_view password);

// The user a connection string logs in as: its UID (or USER) attribute;
// nullopt when it has none.
std::optional<std::string> OdbcLoginUser(std::string_view text);

// "the user (UID and USER)" or "the password (PWD and PWD)" when the
// connection string gives the user, or the password, more than once, under
// any of its spellings: drivers differ in which one they log in with.
// nullopt when each is given at most once.
std::optional<std::string> OdbcLoginGivenTwice(std::string_view text);

// The value of the first attribute `key`; nullopt when there is none.
std::optional<std::string> OdbcAttributeValue(std::string_view text, std::string_view key);

// What messages name the data source by: its DSN, else its driver
// ("plant", "MariaDB Unicode"); "without DSN or driver" when it names
// neither.
std::string OdbcDataSourceLabel(std::string_view text);

// The connection string with the value of every PWD or PASSWORD attribute
// written as "****", the rest as written.
std::string MaskOdbcText(std::string_view text);

}  // namespace quorvel
