/*
 * Turns an argument list into a ParsedCommand and lays out the help texts, both driven by the
 * CommandTable passed in. ParseCommandLine finds the command first, because its option specs
 * decide how the later words are read, and checks counts and required options last. Mistakes are
 * thrown as UsageError with the name of the command whose help applies. The result points into the
 * table, so the table must outlive it and stay unchanged.
 */
#include "tools/archive/cli/command_line.h"

#include <algorithm>

namespace quorvel {
namespace {

const OptionSpec* FindOption(const CommandSpec& command, std::string_view name) {
  for (const OptionSpec& option : command.options) {
    if (option.name == name || (!option.short_name.empty() && option.short_name == name)) {
      return &option;
    }
  }
  return nullptr;
}

const CommandSpec* FindCommand(const CommandTable& table, std::string_view name) {
  for (const CommandSpec& command : table.commands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

// Also true for an empty text, where nothing other than a blank is found either.
bool Blank(const std::string& text) { return text.find_first_not_of(' ') == std::string::npos; }

// Wraps each line of a text at `width` columns; continuation lines keep the
// line's indentation.
std::string Wrapped(std::string_view text, std::size_t width = 79) {
  std::string out;
  while (!text.empty()) {
    // A line end at the very end of the text starts no further line, while an empty line in the
    // middle is kept and separates paragraphs.
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // For a line of blanks alone the search gives npos; min turns that into the line's length, so
    // the whole line becomes margin.
    const std::size_t indent = std::min(line.find_first_not_of(' '), line.size());
    const std::string margin(indent, ' ');
    std::string current = margin;
    line.remove_prefix(indent);
    while (!line.empty()) {
      const std::size_t blank = line.find(' ');
      const std::string_view word = line.substr(0, blank);
      line = blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
      // At width 79, a line of 75 characters still takes a word of 3 (75 + 1 + 3 = 79), but a word
      // of 4 starts a new line. The Blank test lets a word longer than the width stand on its own
      // line instead of leaving an empty one before it.
      if (!Blank(current) && current.size() + 1 + word.size() > width) {
        out += current + "\n";
        current = margin;
      }
      // Two blanks in a row yield an empty word, which adds nothing, so runs of blanks between
      // words shrink to one.
      if (!Blank(current) && !word.empty()) current += ' ';
      current += word;
    }
    out += current + "\n";
  }
  return out;
}

std::string Usage(const CommandTable& table, const CommandSpec& command) {
  std::string usage = std::string(table.program) + " " + std::string(command.name) + " " +
                      std::string(command.arguments);
  for (const OptionSpec& option : command.options) {
    std::string text(option.name);
    if (!option.value_name.empty()) text += " " + std::string(option.value_name);
    // Brackets mark what may be left out: an optional --tags with the value name N shows as
    // [--tags N], a required one as --tags N.
    usage += option.required ? " " + text : " [" + text + "]";
  }
  return usage;
}

// Stores the option at args[i]. When its value is the next argument, `i` is moved onto that value,
// so that the caller's loop does not read it again.
void ParseOption(const CommandSpec& command, const std::vector<std::string>& args, std::size_t& i,
                 ParsedCommand& parsed) {
  const std::string& arg = args[i];
  // Only the first equals sign splits, so a value may contain more of them: --name=a=b gives the
  // value a=b. Without one, substr up to npos takes the whole argument as the name.
  const std::size_t equals = arg.find('=');
  const std::string name = arg.substr(0, equals);
  const OptionSpec* option = FindOption(command, name);
  const std::string where(command.name);
  if (option == nullptr) throw UsageError("unknown option " + name + " for " + where, where);
  // Options are stored under the long name whichever form was typed, so the short and the long
  // form together count as given twice.
  const std::string key(option->name);
  if (parsed.Has(key)) throw UsageError("option " + key + " is given twice", where);
  if (option->value_name.empty()) {
    // Tests for the equals sign and not for a value, so a flag written with an equals sign and
    // nothing after it is refused too.
    if (equals != std::string::npos) throw UsageError("option " + key + " takes no value", where);
    parsed.options[key] = "";
    return;
  }
  if (equals != std::string::npos) {
    parsed.options[key] = arg.substr(equals + 1);
  } else if (i + 1 < args.size()) {
    // The next argument is taken as it stands, even with a leading dash, so a value such as -5 can
    // follow as a separate word.
    parsed.options[key] = args[++i];
  } else {
    throw UsageError("option " + key + " needs a value (" + std::string(option->value_name) + ")",
                     where);
  }
}

void CheckCounts(const CommandTable& table, const CommandSpec& command,
                 const ParsedCommand& parsed) {
  const std::string where(command.name);
  // Signed, because the limits are int and a negative maximum means no limit. With a minimum of 1
  // and a maximum of -1, no argument is too few and five pass.
  const int count = static_cast<int>(parsed.arguments.size());
  if (count < command.min_arguments ||
      (command.max_arguments >= 0 && count > command.max_arguments)) {
    throw UsageError(std::string(count < command.min_arguments ? "too few" : "too many") +
                         " arguments; usage: " + Usage(table, command),
                     where);
  }
  for (const OptionSpec& option : command.options) {
    // Asks whether the option was given, not whether its value has any text.
    if (option.required && !parsed.Has(option.name)) {
      throw UsageError(
          "option " + std::string(option.name) + " is needed; usage: " + Usage(table, command),
          where);
    }
  }
}

std::string ProgramHelp(const CommandTable& table) {
  const std::string program(table.program);
  std::string text = "Usage: " + program + " COMMAND ARGUMENTS... [OPTIONS]\n\n" +
                     std::string(table.overview) + "\nCommands:\n";
  for (const CommandSpec& c : table.commands) {
    std::string left = "  " + std::string(c.name) + " " + std::string(c.arguments);
    // Summaries start at column 34, or two blanks after a longer left part: 20 characters are
    // padded to 34, but 40 only to 42.
    left.resize(std::max<std::size_t>(left.size() + 2, 34), ' ');
    text += left + std::string(c.summary) + "\n";
  }
  return text + "\n'" + program +
         " COMMAND --help' shows a command's arguments and options.\n"
         "Exit status: 0 on success, 1 when the work failed, 2 for a wrong command line.\n";
}

std::string CommandHelp(const CommandTable& table, const CommandSpec& command) {
  std::string text = Wrapped("Usage: " + Usage(table, command)) + "\n" + Wrapped(command.details);
  text += "\nOptions:\n";
  for (const OptionSpec& option : command.options) {
    std::string left = "  ";
    if (!option.short_name.empty()) left += std::string(option.short_name) + ", ";
    left += std::string(option.name);
    if (!option.value_name.empty()) left += " " + std::string(option.value_name);
    // As in ProgramHelp, with 24 columns. The help text gets what is left of 79, so at most 55 per
    // line.
    left.resize(std::max<std::size_t>(left.size() + 2, 24), ' ');
    // The help is wrapped on its own, then indented below the option.
    const std::string help = Wrapped(option.help, 79 - left.size());
    std::string_view rest = help;
    text += left;
    for (bool first = true; !rest.empty(); first = false) {
      const std::size_t end = rest.find('\n');
      if (!first) text += std::string(left.size(), ' ');
      text += std::string(rest.substr(0, end)) + "\n";
      // Wrapped ends each line with a line end, so `end` is a real position here and the loop
      // stops after the last line.
      rest.remove_prefix(end + 1);
    }
  }
  // Spaced by hand to the same 24 columns; ParseCommandLine handles --help itself, without an
  // OptionSpec.
  return text + "  --help                show this help\n";
}

}  // namespace

const std::string& ParsedCommand::Value(std::string_view option) const {
  // Static, so that a reference can be returned when the option is missing. A flag that was given
  // also yields "", so use Has to tell the two apart.
  static const std::string kNone;
  const auto found = options.find(option);
  return found == options.end() ? kNone : found->second;
}

ParsedCommand ParseCommandLine(const CommandTable& table, const std::vector<std::string>& args) {
  ParsedCommand parsed;
  if (args.empty()) throw UsageError("no command given", "");
  const std::string& first = args[0];
  if (first == "--help" || first == "-h" || first == "help") {
    parsed.help = true;
    // With no second word `command` stays nullptr, which HelpText takes as a request for the
    // program's help.
    if (args.size() > 1) {
      parsed.command = FindCommand(table, args[1]);
      if (parsed.command == nullptr) throw UsageError("unknown command '" + args[1] + "'", "");
    }
    return parsed;
  }
  // Recognised only as the first word; after a command it is looked up among that command's
  // options.
  if (first == "--version") {
    parsed.version = true;
    return parsed;
  }
  parsed.command = FindCommand(table, first);
  if (parsed.command == nullptr) throw UsageError("unknown command '" + first + "'", "");
  bool options_end = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone dash and an empty string count as arguments, not options. `options_end` is tested
    // first, so a second "--" is an argument as well.
    if (options_end || arg == "-" || arg.empty() || arg[0] != '-') {
      parsed.arguments.push_back(arg);
    } else if (arg == "--") {
      options_end = true;
    } else if (arg == "--help" || arg == "-h") {
      parsed.help = true;
    } else {
      ParseOption(*parsed.command, args, i, parsed);
    }
  }
  // Skipped when help is wanted, so that a command followed by --help alone does not fail for its
  // missing arguments.
  if (!parsed.help) CheckCounts(table, *parsed.command, parsed);
  return parsed;
}

std::string HelpText(const CommandTable& table, const CommandSpec* command) {
  return command == nullptr ? ProgramHelp(table) : CommandHelp(table, *command);
}

}  // namespace quorvel
