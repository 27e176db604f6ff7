#pragma once

// The fixture of the end-to-end tests of quorvel-archive: runs the built
// program in a temporary directory, as a user or a script would, and reads
// the archive files it leaves.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "src/historian/file_archive/write/archive_file.h"
#include "src/platform/host_env.h"
#include "tests/e2e_support.h"

namespace quorvel {

using e2e::ProgramResult;
using e2e::ReadFile;
using e2e::TempDir;
using e2e::WriteFile;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

inline constexpr const char* kExportHeader = "tagName, TimeStamp, Value, Quality\r\n";

class QuorvelArchiveTest : public ::testing::Test {
 protected:
  Outcome Run(const std::vector<std::string>& args, const std::string& input = "") {
    const ProgramResult result = e2e::Tool(args, dir_.path(), input);
    if (result.signal != 0)
      ADD_FAILURE() << "quorvel-archive was killed by signal " << result.signal;
    return Outcome{result.exit_status, result.standard_output, result.standard_error};
  }
  // Runs a command that must succeed silently.
  void Ok(const std::vector<std::string>& args, const std::string& input = "") {
    const Outcome outcome = Run(args, input);
    EXPECT_EQ(outcome.status, 0) << args[0] << ": " << outcome.err;
    EXPECT_EQ(outcome.err, "") << args[0];
  }
  std::string Info(const std::string& archive) { return Run({"info", archive, "--tags"}).out; }
  std::int64_t Query(const std::string& archive, const std::string& sql) {
    return ArchiveFile::Open(*env_, dir_ / archive, ArchiveAccess::kRead)
        ->database()
        .QueryInt64(sql);
  }
  TempDir dir_;
  std::unique_ptr<Env> env_ = MakeHostEnv("quorvel-archive");
};

}  // namespace quorvel
