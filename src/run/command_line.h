#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace quorvel {

// The command text of a run: the arguments joined with single blanks; an
// argument that is empty or holds a blank is enclosed in double quotation
// marks. No arguments give the empty text.
std::string CommandTextFromArguments(std::span<const char* const> arguments);

// The command text used when none is given: the settings file named after
// the program in the current directory, and the period between two date
// stamps (yyyyMMddHHmm): "./quorvel.ini '...' '...'", with the host's
// separator after the dot (".\\quorvel.ini" on Windows).
std::string DefaultCommandText(std::string_view program_base_name, std::string_view start_stamp,
                               std::string_view end_stamp, char separator = '/');

// What the arguments ask for. `--help` or `-h`, and `--version`, ask for a
// text on standard output when they are the only argument. `--check` first
// asks for a dry run of the run the arguments after it describe. A first
// argument that starts with `-`, is none of these and names no existing
// file (`exists` tells) is an unknown option. Anything else is the command
// text of a run.
enum class ProgramRequest { kRun, kHelp, kVersion, kCheck, kUnknownOption };
ProgramRequest RequestOf(std::span<const char* const> arguments,
                         const std::function<bool(const std::string&)>& exists);

// The line (without its line end) for standard error when `argument` is an
// unknown option.
std::string UnknownOptionMessage(std::string_view argument);
// The exit status of a command line the program does not understand.
inline constexpr int kUsageExitStatus = 2;

// The text of `--help`: the program's usage, its arguments and where its
// log goes (the log and the default settings file follow the program's base
// name).
std::string HelpText(std::string_view program_base_name);
// The text of `--version`: "quorvel VERSION" and a line end.
std::string VersionText();

// Takes the next token off the front of `text` and leaves the rest in it.
// A token is ended by the delimiter (one blank when none or an empty one is
// given), or enclosed in apostrophes or double quotation marks; a leading
// comma is skipped, blanks around a token are removed. An unclosed quote
// gives the empty token. Never fails.
std::string GetNextToken(std::string& text, std::string_view delimiter = {});

}  // namespace quorvel
