#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "src/platform/env.h"
#include "tools/archive/cli/progress.h"
#include "tools/archive/commands/users.h"

namespace quorvel {

struct CommandTable;

// What quorvel-archive works with, built by main from the real platform.
struct ToolContext {
  Env& env;
  std::ostream& out;          // results (info, help)
  std::ostream& err;          // messages, progress, verbose summaries
  PasswordSource& passwords;  // for add-user
  ProgressTerminal progress;  // standard error when it is a terminal, else nothing
  std::int64_t now_us = 0;    // the wall clock, UTC microseconds since 1970
};

inline constexpr std::string_view kProgramName = "quorvel-archive";

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// Runs the command of the table that the arguments after the program name
// ask for. Returns
// the exit status: 0 on success, 1 when the work failed, 2 for a usage
// error; every error is described on `err` as "quorvel-archive: ...".
int RunArchiveTool(const CommandTable& table, const std::vector<std::string>& args,
                   ToolContext& context);

}  // namespace quorvel
