#pragma once

// What the end-to-end tests use from the testing/ libraries: temporary
// directories and files, running the programs, archive files and their
// times, log lines. What they use of a server is in e2e_server_support.h.

#include "historian/archive/testing/archive_builder.h"
#include "platform/testing/program.h"
#include "platform/testing/temp_dir.h"
#include "run/testing/log_lines.h"
#include "time/testing/archive_time.h"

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

}  // namespace quorvel::e2e
