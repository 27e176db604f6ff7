// The program: builds the host Env and the historian providers, runs once
// and returns the exit status.

#include "run/main.h"

#include <cstdio>
#include <memory>
#include <span>
#include <string>

#include "historian/archive/archive_provider.h"
#include "historian/odbc_connection_text.h"
#include "historian/postgres/postgres_provider.h"
#include "historian/provider_registry.h"
#include "historian/scheme_router.h"
#include "historian/tables/tables_provider.h"
#include "platform/posix_env.h"
#include "run/command_line.h"

namespace quorvel {
namespace {

// The providers, picked by the form of the connection's Data Source. A new
// provider is one line here.
ProviderOpener MakeProviders(Env& env) {
  ProviderRegistry providers;
  providers.SetFileProvider(MakeArchiveOpener(env));
  const ProviderOpener server_archive = MakePostgresOpener(env);
  const ProviderOpener plant_tables = MakeTablesOpener(env);
  for (const std::string_view scheme : kServerArchiveSchemes) {
    providers.AddUriScheme(scheme, server_archive);
    providers.AddSourceScheme(scheme, plant_tables);
  }
  providers.AddSourceScheme("odbc", MakeOdbcTablesOpener(env));
  return providers.Opener();
}

// How to name a connection too long for a setting: an ODBC connection
// string through a DSN, a PostgreSQL URI through a service file.
std::string AdviceForLongServer(std::string_view server) {
  return std::string(IsOdbcConnection(server) ? kOdbcLongServerAdvice : kPostgresLongServerAdvice);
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
  ReportWriteFailuresAsErrors();
  const std::unique_ptr<Env> env = MakePosixEnv(argc > 0 ? argv[0] : "quorvel");
  const std::span<const char* const> arguments(argv + (argc > 0 ? 1 : 0),
                                               static_cast<std::size_t>(argc > 0 ? argc - 1 : 0));
  const ProgramRequest request =
      RequestOf(arguments, [&env](const std::string& path) { return env->PathExists(path); });
  switch (request) {
    case ProgramRequest::kHelp:
      return PrintRequested(HelpText(env->ProgramBaseName()));
    case ProgramRequest::kVersion:
      return PrintRequested(VersionText());
    case ProgramRequest::kUnknownOption:
      std::fputs((UnknownOptionMessage(arguments[0]) + "\n").c_str(), stderr);
      return kUsageExitStatus;
    case ProgramRequest::kCheck:
    case ProgramRequest::kRun:
      break;
  }
  Main run(*env, MakeProviders(*env), AdviceForLongServer,
           [&env](const std::string& file) { CheckSourceDescription(*env, file); });
  const RunOutcome outcome = request == ProgramRequest::kCheck
                                 ? run.Check(CommandTextFromArguments(arguments.subspan(1)))
                                 : run.Run(CommandTextFromArguments(arguments));
  if (!outcome.console_message.empty()) {
    // Only reached when the log is not there to take the message.
    std::fputs((outcome.console_message + "\n").c_str(), stderr);
  }
  return outcome.exit_status;
}

}  // namespace
}  // namespace quorvel

int main(int argc, char** argv) { return quorvel::RunMain(argc, argv); }
