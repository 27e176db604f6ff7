// quorvel-archive: builds the real platform and hands the arguments down.
#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include "src/platform/host_env.h"
#include "src/platform/terminal.h"
#include "tools/archive/cli/archive_tool.h"
#include "tools/archive/cli/password_source.h"
#include "tools/archive/commands/command_table.h"

int main(int argc, char** argv) {
  using namespace quorvel;
  PrepareHostProcess();
  std::unique_ptr<Env> env = MakeHostEnv(argc > 0 ? argv[0] : "quorvel-archive");
  std::unique_ptr<PasswordSource> passwords = MakeStandardPasswordSource(std::cin);
  ProgressTerminal progress;
  if (IsTerminal(StandardStream::kError)) {
    progress.stream = &std::cerr;
    const int columns = TerminalColumns(StandardStream::kError);
    if (columns > 0) progress.columns = columns;
  }
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  ToolContext context{
      *env,       std::cout, std::cerr,
      *passwords, progress,  std::chrono::duration_cast<std::chrono::microseconds>(now).count()};
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return RunArchiveTool(ArchiveCommands(), args, context);
}
