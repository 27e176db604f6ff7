#pragma once

#include <cstdint>

#include "tools/archive/cli/archive_tool.h"
#include "tools/archive/cli/command_line.h"

namespace quorvel {

// The commands of quorvel-archive. Each is the handler in its command's entry
// of ArchiveCommands(): it gets the parsed command line (arguments counted and
// options known already) and returns the exit status. Failures are thrown:
// UsageError for a wrong value of an option, Error for the work.
int RunCreate(const ParsedCommand& parsed, ToolContext& context);
int RunAddTag(const ParsedCommand& parsed, ToolContext& context);
int RunImport(const ParsedCommand& parsed, ToolContext& context);
int RunGenerate(const ParsedCommand& parsed, ToolContext& context);
int RunAddUser(const ParsedCommand& parsed, ToolContext& context);
int RunRemoveUser(const ParsedCommand& parsed, ToolContext& context);
int RunInfo(const ParsedCommand& parsed, ToolContext& context);
int RunUpgrade(const ParsedCommand& parsed, ToolContext& context);

// What the commands share.
class ArchiveStore;
// Prints the archive's notes (ArchiveStore::Notes) on the error stream.
void PrintNotes(const ArchiveStore& archive, ToolContext& context);
// Prints "N samples in S s (R samples/s)" on the error stream.
void PrintRate(ToolContext& context, std::int64_t samples, double seconds);

}  // namespace quorvel
