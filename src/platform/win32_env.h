#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "src/platform/env.h"

namespace quorvel {

// The Env of a Windows host. Paths and every other text are UTF-8 inside
// the program and UTF-16 at each Windows call: a path's bytes are read as
// UTF-8 when they are valid UTF-8, otherwise in the system's ANSI code page
// (a name saved by a Windows-1252 editor). Paths longer than MAX_PATH and
// UNC paths (\\server\share\dir) are handed to Windows in their \\?\ form.
// The program's base name comes from the running module's file name.
std::unique_ptr<Env> MakeWin32Env();

// What follows the program's name in a command line (GetCommandLineW's
// text), its leading blanks skipped: the name ends at the closing quote when
// it starts with one, else at the first blank, as Windows reads argv[0].
std::wstring ArgumentPartOf(std::wstring_view command_line);

// The UTF-16 form of a path or text, by the rule above (UTF-8 when valid,
// else the ANSI code page). Throws Error when neither reads it.
std::wstring WideOf(std::string_view text);
// The UTF-8 form of a UTF-16 text; unpaired surrogates become U+FFFD.
std::string Utf8Of(std::wstring_view text);

// The path as Windows' file calls take it: '/' written as '\', and the
// \\?\ (or \\?\UNC\) form of the full path when it is longer than the
// classic limits allow.
std::wstring Win32PathOf(std::string_view path);

// The text Windows gives for a system error code, mapped to the same short
// reasons the POSIX host gives for the common ones ("No such file or
// directory", "Permission denied", "No space left on device", ...), so that
// logs read the same on both.
std::string Win32ErrorText(unsigned long code);

}  // namespace quorvel
