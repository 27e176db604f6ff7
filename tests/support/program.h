#pragma once

#include <string>
#include <vector>

namespace quorvel::test_support {

// What a program that ran to its end left.
struct ProgramResult {
  int exit_status = -1;  // -1: killed by a signal
  int signal = 0;
  std::string standard_output;
  std::string standard_error;
};

// Runs a program in `directory` with the given arguments (argv[0], the
// program's path, first) and standard input, and waits for it. Throws
// std::runtime_error when it cannot be started.
ProgramResult RunProgram(const std::vector<std::string>& argv, const std::string& directory,
                         const std::string& standard_input = "");

}  // namespace quorvel::test_support
