#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace quorvel {

// The three standard streams of the process.
enum class StandardStream { kInput, kOutput, kError };

// Whether the stream is connected to a terminal. Does not throw.
bool IsTerminal(StandardStream stream);

// The width in columns of the terminal the stream is connected to, or 0
// when it is not a terminal or the width is unknown. Does not throw.
int TerminalColumns(StandardStream stream);

// Writes `prompt` to standard error, then reads one line from standard
// input, which must be a terminal, with echo turned off, and ends the
// prompt's line. The line (without its line end) is stored in `buffer`,
// never anywhere else, so the caller can wipe it; returns its length.
// The terminal's settings are restored before returning or throwing.
// Throws Error when standard input is not a terminal, the input ends before
// a line end, or the line does not fit into `buffer`.
std::size_t ReadHiddenLine(std::string_view prompt, std::span<char> buffer);

}  // namespace quorvel
