#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "src/platform/env.h"

namespace quorvel {

// The Env of a POSIX host. `argv0` is the program's argv[0], from which the
// program's base name is taken.
std::unique_ptr<Env> MakePosixEnv(std::string_view argv0);

// Makes write failures reach the program as errors instead of signals: a
// file-size limit (SIGXFSZ) then fails the write with "File too large", a
// closed pipe (SIGPIPE) with "Broken pipe". Call once at program start.
void ReportWriteFailuresAsErrors();

// The base name of a program path: no directory, no extension
// ("/usr/bin/quorvel" and "quorvel.exe" both give "quorvel").
std::string ProgramBaseNameOf(std::string_view argv0);

}  // namespace quorvel
