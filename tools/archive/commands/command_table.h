#pragma once

#include "tools/archive/cli/command_line.h"

namespace quorvel {

// Every command of quorvel-archive with its arguments, options and help, in
// the order the help lists them; each entry names its handler in
// commands.h.
const CommandTable& ArchiveCommands();

}  // namespace quorvel
