#include "tools/archive/cli/archive_tool.h"

#include <new>

#include "src/historian/data_source_mask.h"
#include "src/text/printable.h"
#include "tools/archive/cli/command_line.h"

#ifndef QUORVEL_VERSION
#define QUORVEL_VERSION "unknown"
#endif

namespace quorvel {
namespace {

constexpr std::string_view kProgram = kProgramName;

int Dispatch(const CommandTable& table, const ParsedCommand& parsed, ToolContext& context) {
  if (parsed.version) {
    context.out << kProgram << " " << QUORVEL_VERSION << "\n";
    return kExitSuccess;
  }
  if (parsed.help) {
    context.out << HelpText(table, parsed.command);
    return kExitSuccess;
  }
  return parsed.command->run(parsed, context);
}

// A message with the passwords of every argument masked: an argument may
// be a URI or a connection, and a message may quote it.
// Outside text in it (a file's content, a server's words) is shown on one
// line, its control characters escaped.
std::string Masked(std::string message, const std::vector<std::string>& args) {
  for (const std::string& arg : args) message = MaskDataSourceIn(message, arg);
  return PrintableText(message);
}

}  // namespace

int RunArchiveTool(const CommandTable& table, const std::vector<std::string>& args,
                   ToolContext& context) {
  int status = kExitFailure;
  try {
    status = Dispatch(table, ParseCommandLine(table, args), context);
  } catch (const UsageError& e) {
    const std::string help = e.command().empty()
                                 ? std::string(kProgram) + " --help"
                                 : std::string(kProgram) + " " + e.command() + " --help";
    context.err << kProgram << ": " << Masked(e.what(), args) << "\nTry '" << help << "'.\n";
    return kExitUsage;
  } catch (const Error& e) {
    context.err << kProgram << ": " << Masked(e.what(), args) << "\n";
    return kExitFailure;
  } catch (const std::bad_alloc&) {
    context.err << kProgram << ": out of memory\n";
    return kExitFailure;
  } catch (const std::exception& e) {
    context.err << kProgram << ": " << Masked(e.what(), args) << "\n";
    return kExitFailure;
  }
  context.out.flush();
  if (!context.out) {
    context.err << kProgram << ": cannot write to standard output\n";
    return kExitFailure;
  }
  return status;
}

}  // namespace quorvel
