// The program: builds the host Env and the historian providers, runs once
// and returns the exit status.

#include "src/run/main.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "src/backends.h"
#include "src/historian/backend/backend.h"
#include "src/historian/backend/provider_registry.h"
#include "src/platform/host_env.h"
#include "src/run/command_line.h"
#include "src/text/printable.h"

namespace quorvel {
namespace {

// The providers, picked by the form of the connection's Data Source: those
// of the backends of this build (src/backends.cpp).
ProviderOpener MakeProviders(Env& env) {
  ProviderRegistry providers;
  AddBackends(providers, BackendsOfThisBuild(), env);
  return providers.Opener();
}

// The text after its first word (--check) and the blanks that follow it.
std::string TextAfterFirstWord(const std::string& text) {
  const std::size_t end = std::min(text.find_first_of(" \t"), text.size());
  const std::size_t next = text.find_first_not_of(" \t", end);
  return next == std::string::npos ? std::string() : text.substr(next);
}

// Writes a text that was asked for to standard output; 0 when all of it got
// there, 1 (with the reason on standard error) when not.
int PrintRequested(const std::string& text) {
  const bool written = std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0;
  if (written) return 0;
  std::fputs("quorvel: cannot write to standard output\n", stderr);
  return 1;
}

int RunMain(int argc, char** argv) {
  PrepareHostProcess();
  const std::unique_ptr<Env> env = MakeHostEnv(argc > 0 ? argv[0] : "quorvel");
  const std::span<const char* const> arguments(argv + (argc > 0 ? 1 : 0),
                                               static_cast<std::size_t>(argc > 0 ? argc - 1 : 0));
  const ProgramRequest request =
      RequestOf(arguments, [&env](const std::string& path) { return env->PathExists(path); });
  switch (request) {
    case ProgramRequest::kHelp:
      return PrintRequested(HelpText(env->ProgramBaseName()) + HelpNotes(BackendsOfThisBuild()));
    case ProgramRequest::kVersion:
      return PrintRequested(VersionText());
    case ProgramRequest::kUnknownOption:
      std::fputs((UnknownOptionMessage(arguments[0]) + "\n").c_str(), stderr);
      return kUsageExitStatus;
    case ProgramRequest::kCheck:
    case ProgramRequest::kRun:
      break;
  }
  Main run(
      *env, MakeProviders(*env),
      [](std::string_view server) { return LongServerAdvice(BackendsOfThisBuild(), server); },
      SourceDescriptionChecker(BackendsOfThisBuild(), *env));
  // The command text: the argument part of the command line as one text
  // where the host gives it so (Windows), else the arguments joined.
  const std::optional<std::string> argument_text = env->ArgumentText();
  const RunOutcome outcome =
      request == ProgramRequest::kCheck
          ? run.Check(argument_text ? TextAfterFirstWord(*argument_text)
                                    : CommandTextFromArguments(arguments.subspan(1)))
          : run.Run(argument_text ? *argument_text : CommandTextFromArguments(arguments));
  if (!outcome.console_message.empty()) {
    // Only reached when the log is not there to take the message.
    std::fputs((PrintableText(outcome.console_message) + "\n").c_str(), stderr);
  }
  return outcome.exit_status;
}

}  // namespace
}  // namespace quorvel

int main(int argc, char** argv) { return quorvel::RunMain(argc, argv); }
