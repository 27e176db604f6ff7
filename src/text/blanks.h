#pragma once

#include <string_view>

namespace quorvel {

// Blank trimming, one function for each rule the program's formats follow.
// The results view the argument's characters.
//
// TrimBlanks and its one-sided forms: a blank is the space character only
// (settings files, command lines, numbers); tabs, carriage returns and line
// feeds are ordinary characters and are kept.

// The text without leading and trailing blanks.
std::string_view TrimBlanks(std::string_view text);
// The text without leading blanks.
std::string_view TrimLeadingBlanks(std::string_view text);
// The text without trailing blanks.
std::string_view TrimTrailingBlanks(std::string_view text);

// Spaces and tabs at both ends (the fields and header names of CSV files,
// which spreadsheets pad with either).
std::string_view TrimBlanksAndTabs(std::string_view text);

// Spaces and tabs at both ends and carriage returns at the end (a line of a
// text file that may end in CR LF, with its LF already taken off).
std::string_view TrimBlanksTabsAndTrailingCr(std::string_view text);

}  // namespace quorvel
