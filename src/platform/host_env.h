#pragma once

#include <memory>
#include <string_view>

#include "src/platform/env.h"

namespace quorvel {

// The Env of the host the program is built for: PosixEnv, or Win32Env in
// the Windows build (each host's unit defines these two). `argv0` is the
// program's argv[0] (on Windows the running module names the program).
std::unique_ptr<Env> MakeHostEnv(std::string_view argv0);

// Call once at program start. On POSIX, write failures then reach the
// program as errors instead of signals (ReportWriteFailuresAsErrors).
void PrepareHostProcess();

}  // namespace quorvel
