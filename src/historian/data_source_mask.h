#pragma once

#include <string>
#include <string_view>

namespace quorvel {

// A Data Source for the log and for messages: a postgresql:// or
// postgres:// URI (the scheme without regard to case) with every password
// it carries written as "****", any other text unchanged.
//
// Passwords are found generously, so that a malformed URI (a password with
// an unencoded '@' or '/') does not show one either:
// - the user information: everything from the first ':' after "://" to
//   the last '@' of the text, when both are there and the password is not
//   empty ("postgresql://op:s3cret@plant/hist" shows
//   "postgresql://op:****@plant/hist");
// - every query parameter whose name is "password" once percent-decoded
//   and without regard to case ("?pass%77ord=x" shows "?pass%77ord=****").
std::string MaskDataSource(std::string_view data_source);

// A message with the passwords of `data_source` written as "****": the
// Data Source itself wherever the message quotes it whole, and each of its
// passwords (as written and percent-decoded) wherever the message quotes it
// alone, as libpq does when it cannot read a URI ("invalid percent-encoded
// token: \"s3%zz\""). A password of three bytes or more is masked wherever
// it occurs; a shorter one only in double quotes, so that a one-letter
// password does not mask every such letter of the message.
std::string MaskDataSourceIn(std::string_view message, std::string_view data_source);

}  // namespace quorvel
