#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "src/platform/error.h"

namespace quorvel {

// A mistake in how the program was called; the program exits with status 2.
// `command` names the subcommand whose help applies (empty: the program's).
class UsageError : public Error {
 public:
  UsageError(const std::string& description, std::string command)
      : Error(description), command_(std::move(command)) {}
  const std::string& command() const noexcept { return command_; }

 private:
  std::string command_;
};

struct OptionSpec {
  std::string_view name;        // "--tags"
  std::string_view value_name;  // "N"; empty for a flag
  std::string_view help;
  bool required = false;
  std::string_view short_name = {};  // "-v"
};

struct ParsedCommand;
struct ToolContext;

// Does the work of a command and returns the exit status.
using CommandHandler = int (*)(const ParsedCommand& parsed, ToolContext& context);

struct CommandSpec {
  std::string_view name;  // "import"
  // Second in the entry, so that an entry cannot be written without it.
  CommandHandler run;
  std::string_view arguments;  // "ARCHIVE FILE..."
  std::string_view summary;    // one line for the overview
  std::string_view details;    // paragraphs for the command's help
  int min_arguments = 0;
  int max_arguments = 0;  // -1: no limit
  std::vector<OptionSpec> options;
};

// The commands of a program, in the order its help lists them.
struct CommandTable {
  std::string_view program;   // "quorvel-archive": the usage lines and help name it
  std::string_view overview;  // lines of the program's help between usage and commands
  std::vector<CommandSpec> commands;
};

// What the command line asks for.
struct ParsedCommand {
  const CommandSpec* command = nullptr;  // nullptr: the program's help or version
  bool help = false;
  bool version = false;
  std::vector<std::string> arguments;
  std::map<std::string, std::string, std::less<>> options;  // by long name; flags hold ""

  bool Has(std::string_view option) const { return options.find(option) != options.end(); }
  // The option's value; "" when not given.
  const std::string& Value(std::string_view option) const;
};

// Parses the arguments after the program name: a subcommand of the table, then its
// arguments and options in any order ("--name value", "--name=value",
// "-v"; "--" ends the options). --help anywhere asks for help. Throws
// UsageError for an unknown command or option, a missing option value or
// required option, a repeated option, or a wrong number of arguments.
ParsedCommand ParseCommandLine(const CommandTable& table, const std::vector<std::string>& args);

// The help of a command of the table, or of the program when `command` is
// nullptr.
std::string HelpText(const CommandTable& table, const CommandSpec* command);

}  // namespace quorvel
