/*
 * Parses the arguments, runs the handler of the chosen command, and turns exceptions into a
 * message on `err` and an exit status.
 */
#include "tools/archive/archive_tool.h"

#include <new>

#include "tools/archive/command_line.h"

#ifndef QUORVEL_VERSION
#define QUORVEL_VERSION "unknown"
#endif

namespace quorvel {
namespace {

constexpr std::string_view kProgram = kProgramName;

int Dispatch(const ParsedCommand& parsed, ToolContext& context) {
  // Version and help come first because `command` may be null for both; past them it points to a
  // table entry.
  if (parsed.version) {
    context.out << kProgram << " " << QUORVEL_VERSION << "\n";
    return kExitSuccess;
  }
  if (parsed.help) {
    context.out << HelpText(parsed.command);
    return kExitSuccess;
  }
  return parsed.command->run(parsed, context);
}

}  // namespace

int RunArchiveTool(const std::vector<std::string>& args, ToolContext& context) {
  int status = kExitFailure;
  // UsageError derives from Error, so its handler must stay ahead of that one, or wrong command
  // lines would exit with 1 instead of 2.
  try {
    status = Dispatch(ParseCommandLine(args), context);
  } catch (const UsageError& e) {
    const std::string help = e.command().empty()
                                 ? std::string(kProgram) + " --help"
                                 : std::string(kProgram) + " " + e.command() + " --help";
    context.err << kProgram << ": " << e.what() << "\nTry '" << help << "'.\n";
    return kExitUsage;
  } catch (const Error& e) {
    context.err << kProgram << ": " << e.what() << "\n";
    return kExitFailure;
  } catch (const std::bad_alloc&) {
    context.err << kProgram << ": out of memory\n";
    return kExitFailure;
  } catch (const std::exception& e) {
    context.err << kProgram << ": " << e.what() << "\n";
    return kExitFailure;
  }
  // Buffered output may fail only when flushed, so a full disk turns even a successful status into
  // a failure.
  context.out.flush();
  if (!context.out) {
    context.err << kProgram << ": cannot write to standard output\n";
    return kExitFailure;
  }
  return status;
}

}  // namespace quorvel
