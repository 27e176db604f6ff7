#pragma once

// What the end-to-end tests use from the testing/ libraries: temporary
// directories and files, running the programs, archive files and their
// times, log lines. What they use of a server is in e2e_server_support.h.

#include <string>
#include <vector>

#include "src/historian/file_archive/testing/archive_builder.h"
#include "src/platform/testing/program.h"
#include "src/platform/testing/temp_dir.h"
#include "src/run/testing/log_lines.h"
#include "src/time/testing/archive_time.h"

namespace quorvel::e2e {

using test_support::ArchiveBuilder;
using test_support::ListDirectory;
using test_support::ProgramResult;
using test_support::ReadFile;
using test_support::RunProgram;
using test_support::SplitLines;
using test_support::SplitOutputLines;
using test_support::StripLogLine;
using test_support::StrippedLog;
using test_support::TempDir;
using test_support::UtcMicros;
using test_support::WriteFile;

// Runs the built quorvel-archive in `directory` with `arguments`, `input`
// on its standard input.
inline ProgramResult Tool(const std::vector<std::string>& arguments, const std::string& directory,
                          const std::string& input = "") {
  std::vector<std::string> argv = {QUORVEL_ARCHIVE_BINARY};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return RunProgram(argv, directory, input);
}

}  // namespace quorvel::e2e
