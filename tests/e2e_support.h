#pragma once

// What the end-to-end tests use from the test-support library
// (tests/support/): temporary directories and files, running the programs,
// archive files and their times, and log lines.

#include "support/archive_builder.h"
#include "support/archive_time.h"
#include "support/log_lines.h"
#include "support/program.h"
#include "support/temp_dir.h"

namespace quorvel::e2e {

using test_support::ArchiveBuilder;
using test_support::ListDirectory;
using test_support::ProgramResult;
using test_support::ReadFile;
using test_support::RunProgram;
using test_support::SplitLines;
using test_support::StripLogLine;
using test_support::StrippedLog;
using test_support::TempDir;
using test_support::UtcMicros;
using test_support::WriteFile;

}  // namespace quorvel::e2e
