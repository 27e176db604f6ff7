/*
 * Decides from the arguments what the program is asked to do, builds the one-line command text of
 * a run, and holds the help, version and error texts. The command text comes either from the given
 * arguments or from a default settings name and two stamps. In both cases blanks separate the
 * parts and quotes hold a part together, the form that GetNextToken takes apart one token per
 * call, shortening the caller's string each time.
 */
#include "src/run/command_line.h"

#include "src/text/blanks.h"

#ifndef QUORVEL_VERSION
#define QUORVEL_VERSION "unknown"
#endif

namespace quorvel {
namespace {

// Empty means one space. A delimiter of spaces only is kept whole, since trimming would leave
// nothing to search for; otherwise leading blanks go, so " ;" becomes ";".
std::string_view ChooseDelimiter(std::string_view delimiter) {
  if (delimiter.empty()) return " ";
  if (delimiter.find_first_not_of(' ') == std::string_view::npos) return delimiter;
  return TrimLeadingBlanks(delimiter);
}

}  // namespace

std::string CommandTextFromArguments(std::span<const char* const> arguments) {
  std::string text;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    if (i > 0) text += ' ';
    // An empty argument is written as "" so that it keeps its place and the ones after it do not
    // move up.
    const bool quote = argument.empty() || argument.find(' ') != std::string_view::npos;
    if (quote) text += '"';
    text += argument;
    if (quote) text += '"';
  }
  return text;
}

// With '\' as separator: .\quorvel.ini '201802140000' '201802160000'.
std::string DefaultCommandText(std::string_view program_base_name, std::string_view start_stamp,
                               std::string_view end_stamp, char separator) {
  std::string text = ".";
  text += separator;
  text += program_base_name;
  text += ".ini '";
  text += start_stamp;
  text += "' '";
  text += end_stamp;
  text += "'";
  return text;
}

// Help and version count only when they stand alone, while --check may be followed by the run's
// own arguments. The file lookup happens only for other names with a leading '-': "--chek" is an
// unknown option unless such a file exists.
ProgramRequest RequestOf(std::span<const char* const> arguments,
                         const std::function<bool(const std::string&)>& exists) {
  if (arguments.empty()) return ProgramRequest::kRun;
  const std::string_view first = arguments[0];
  const bool help = first == "--help" || first == "-h";
  if (arguments.size() == 1 && help) return ProgramRequest::kHelp;
  if (arguments.size() == 1 && first == "--version") return ProgramRequest::kVersion;
  if (first == "--check") return ProgramRequest::kCheck;
  // A settings file may be named with a leading '-': only a name that is
  // not there is taken for a mistyped option.
  if (first.starts_with('-') && !help && first != "--version" && !exists(std::string(first))) {
    return ProgramRequest::kUnknownOption;
  }
  return ProgramRequest::kRun;
}

std::string UnknownOptionMessage(std::string_view argument) {
  return "quorvel: unknown option '" + std::string(argument) + "'; see quorvel --help";
}

// The base name changes only the settings and log file names in the text; the usage lines say
// quorvel whatever the program file is called.
std::string HelpText(std::string_view program_base_name) {
  const std::string name(program_base_name);
  return "Usage: quorvel SETTINGS.ini START END\n"
         "       quorvel\n"
         "       quorvel --check [SETTINGS.ini START END]\n"
         "       quorvel --help | -h | --version\n"
         "\n"
         "Copies the raw samples of every tag that SETTINGS.ini lists out of the\n"
         "historian into one CSV file per tag, for the period from START to END.\n"
         "\n"
         "  SETTINGS.ini  the settings file: sections General, Historian and Tags\n"
         "  START, END    local date-times of twelve digits, yyyyMMddHHmm\n"
         "                (201802140000 is 14 February 2018, 00:00)\n"
         "\n"
         "Without arguments the settings file is ./" +
         name +
         ".ini and the period is the\n"
         "two whole days before today.\n"
         "\n"
         "A run writes nothing to the console: every step goes to the log " +
         name +
         ".log\n"
         "in the current directory, which each run replaces; [General] keepLogs=N\n"
         "keeps the last N as " +
         name + ".log.1 (the newest) to " + name +
         ".log.N. The exit\n"
         "status is 0 when the run wrote no ERROR line to its log, 1 otherwise,\n"
         "2 for an unknown option.\n"
         "\n"
         "--check does what the run would do up to the first query of every tag\n"
         "and prints what it finds on standard output, writing no log and no file;\n"
         "its exit status is 0 when the run would start cleanly, 1 otherwise.\n"
         "\n"
         "Settings besides the tag list include [Historian] connections (1 to 64),\n"
         "connectWait (whole seconds, 0 to 3600, default 120: how long to wait\n"
         "for a server to accept connections) and answerWait (whole seconds, 10 to\n"
         "86400, default 3600: how long a server may leave a query without an\n"
         "answer).\n"
         "\n"
         "See man quorvel.\n";
}

std::string VersionText() { return std::string("quorvel ") + QUORVEL_VERSION + "\n"; }

// Cuts the first token off the text and leaves the rest in it. An empty result does not by itself
// mean the text is used up: a quoted empty token gives one too.
std::string GetNextToken(std::string& text, std::string_view delimiter) {
  const std::string delimiter_text(ChooseDelimiter(delimiter));
  std::string rest(TrimLeadingBlanks(text));
  // A comma can be left over from the call before: "'a','b'" cut at "," leaves ",'b'". It also
  // means that "a,,b" gives a, then b.
  if (!rest.empty() && rest.front() == ',') rest.erase(0, 1);

  // The search runs over the text with the delimiter appended, so that a
  // last token without a trailing delimiter is found.
  std::string_view end_text = delimiter_text;
  // A quoted token ends at the same kind of quote, so a delimiter inside it is kept: "'a b' c"
  // gives "a b".
  if (!rest.empty() && (rest.front() == '\'' || rest.front() == '"')) {
    end_text = rest.front() == '\'' ? "'" : "\"";
    rest.erase(0, 1);
  }
  const std::string searched = rest + delimiter_text;
  const std::size_t found = searched.find(end_text);
  // Reached only when an opening quote has no partner: the token is empty and the text stays,
  // without that quote, for the next call.
  if (found == std::string::npos) {
    text = std::move(rest);
    return {};
  }
  std::string token(TrimBlanks(std::string_view(rest).substr(0, found)));
  // After a quoted token the closing quote stands where the delimiter would, so a one-character
  // delimiter skips just the quote.
  const std::size_t next = found + delimiter_text.size();
  // A match in the appended delimiter puts next past the end, where substr would throw: "abc" with
  // " " has found 3 and next 4, and the text becomes empty.
  text = next < rest.size() ? std::string(TrimLeadingBlanks(std::string_view(rest).substr(next)))
                            : std::string();
  return token;
}

}  // namespace quorvel
