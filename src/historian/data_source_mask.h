#pragma once

#include <string>
#include <string_view>

namespace quorvel {

// A Data Source for the log and for messages, with every password it
// carries written as "****", any other text unchanged (a file archive's
// path, which has no scheme and no '=' pairs, stays as written).
//
// Passwords are found generously, so that a malformed value does not show
// one either:
// - in a value of the form SCHEME://... (any scheme, without regard to
//   case, so that a misspelt one is masked too), the user information's
//   password: everything from the first ':' after "://" to the last '@' of
//   the text, when both are there and the password is not empty
//   ("postgresql://op:s3cret@plant/hist" shows
//   "postgresql://op:****@plant/hist");
// - in any value, every pair whose key is "password" once percent-decoded
//   and without regard to case: a URI parameter ("?pass%77ord=x" shows
//   "?pass%77ord=****") or a keyword=value pair ("host=db password=x"
//   shows "host=db password=****"; a value in apostrophes is masked to its
//   closing apostrophe).
// - in an ODBC connection ("odbc:..."), the value of every PWD or PASSWORD
//   attribute, by the connection string's rules (braces and all):
//   "odbc:DSN=plant;PWD={a;b}" shows "odbc:DSN=plant;PWD=****".
std::string MaskDataSource(std::string_view data_source);

// A message with the passwords of `data_source` written as "****": the
// Data Source itself wherever the message quotes it whole, and each of its
// passwords (as written and percent-decoded) wherever the message quotes it
// alone, as libpq does when it cannot read a URI ("invalid percent-encoded
// token: \"s3%zz\""). A password of three bytes or more is masked wherever
// it occurs; a shorter one only in double quotes, so that a one-letter
// password does not mask every such letter of the message.
std::string MaskDataSourceIn(std::string_view message, std::string_view data_source);

// What quorvel-archive says of a server URI on its command line that holds
// a password, which other users can see there: after "... holds a
// password; ".
inline constexpr std::string_view kNoPasswordOnCommandLine =
    "a password is never given on the command line: put it in the password file (~/.pgpass, or "
    "the file PGPASSFILE names) or a service file, and leave it out of the URI";

// Whether a Data Source is written as libpq's keyword=value pairs
// ("host=db dbname=plant password=x"): it has no scheme and libpq's parser
// reads it whole as pairs of its own keywords (so "k=v.db" or
// "plant=north/archive.qva" is none). Quorvel takes a server archive as a URI
// only; callers take a name for which a file exists for that file, whatever
// its form ("host=db.qva" too).
bool IsKeywordValueConnection(std::string_view data_source);

// Whether the user part of a URI (from "://" to its first '@') holds an
// unencoded '/', '?' or '#', which end that part early: libpq would read
// the rest of a password as a host, a port or a database. An '@' in the
// path or the parameters after a '/' or '?' looks the same and is refused
// too; written as %40 it is read alike.
bool UriUserPartHoldsDelimiter(std::string_view uri);

}  // namespace quorvel
