#pragma once

#include <string>
#include <string_view>

namespace quorvel {

// The text as one word of a POSIX shell command line, for advice a user
// copies into a shell ("make one with: quorvel-archive create PATH"): as it
// is when it holds only characters no shell treats specially (letters,
// digits and _ - . , / : @ % + =), else in single quotes, each single quote
// of it written as '\''. An empty text is ''.
std::string ShellWord(std::string_view text);

// The text as one word of a command line of the host whose path separator
// is `path_separator`: ShellWord on POSIX ('/'); on Windows ('\\') a word
// that cmd.exe and PowerShell both take: as it is when it holds only
// letters, digits and _ - . , \\ / : @ + =, else in double quotes, each
// double quote of it written twice. An empty text is "".
std::string CommandWord(std::string_view text, char path_separator);

}  // namespace quorvel
