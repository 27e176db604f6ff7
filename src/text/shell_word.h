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

}  // namespace quorvel
