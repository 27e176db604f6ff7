/*
 * Gives tests a fixture that runs the program through the shell and returns its exit status and
 * both output streams. Run passes input and collects results through dot files in the fixture's
 * directory, so each call overwrites those of the call before. Query does not start the program:
 * it opens the archive file directly and asks it with SQL.
 */
#pragma once

// For end-to-end tests: runs the built quorvel-archive in a temporary
// directory, as a user or a script would.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/posix_env.h"
#include "tools/archive/archive_file.h"
#include "tools/archive/scoped_temp_dir.h"

namespace quorvel {

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Single quotes keep the shell from expanding the text. A quote inside it closes the string, adds
// an escaped quote and opens the string again: it's becomes 'it'\''s'.
inline std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

inline constexpr const char* kExportHeader = "tagName, TimeStamp, Value, Quality\r\n";

class QuorvelArchiveTest : public ::testing::Test {
 protected:
  Outcome Run(const std::vector<std::string>& args, const std::string& input = "") {
    dir_.Write(".stdin", input);
    std::string command =
        "cd " + ShellQuoted(dir_.path()) + " && " + ShellQuoted(QUORVEL_ARCHIVE_PROGRAM);
    for (const std::string& arg : args) command += " " + ShellQuoted(arg);
    // The semicolon lets echo record the program's status even when it is not 0. The shell then
    // returns the status of the echo, not that of the program.
    command += " <.stdin >.stdout 2>.stderr; echo $? >.status";
    if (std::system(command.c_str()) != 0) ADD_FAILURE() << "cannot run " << command;
    return Outcome{std::atoi(dir_.Read(".status").c_str()), dir_.Read(".stdout"),
                   dir_.Read(".stderr")};
  }
  // Runs a command that must succeed silently.
  void Ok(const std::vector<std::string>& args, const std::string& input = "") {
    // `args` must hold at least the command name, because the failure messages read args[0].
    const Outcome outcome = Run(args, input);
    EXPECT_EQ(outcome.status, 0) << args[0] << ": " << outcome.err;
    EXPECT_EQ(outcome.err, "") << args[0];
  }
  std::string Info(const std::string& archive) { return Run({"info", archive, "--tags"}).out; }
  std::int64_t Query(const std::string& archive, const std::string& sql) {
    // The opened archive is a temporary that lives until the end of this statement, long enough
    // for the query to finish.
    return ArchiveFile::Open(*env_, dir_.Path(archive), ArchiveAccess::kRead)
        ->database()
        .QueryInt64(sql);
  }
  ScopedTempDir dir_;
  std::unique_ptr<Env> env_ = MakePosixEnv("quorvel-archive");
};

}  // namespace quorvel
