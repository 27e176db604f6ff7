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

#ifndef _WIN32
// Sends process `pid` a signal; SIGSTOP returns only once every thread of
// the process is stopped. A stop takes effect as each thread next runs,
// which on a loaded machine can come after the caller's next step (a query
// the stopped server should leave unanswered). Throws std::runtime_error
// when the signal cannot be sent, or the process is not stopped within 10
// seconds.
void SignalProcess(int pid, int signal);
#endif

// Runs a program in `directory` with the given arguments (argv[0], the
// program's path, first) and standard input, and waits for it. Throws
// std::runtime_error when it cannot be started.
ProgramResult RunProgram(const std::vector<std::string>& argv, const std::string& directory,
                         const std::string& standard_input = "");

// A program started in `directory` without waiting for it, its input and
// outputs on /dev/null, for a test that acts on it (stops it, continues it)
// while it runs. One still running when the object goes is killed.
class RunningProgram {
 public:
  // Throws std::runtime_error when it cannot be started.
  RunningProgram(const std::vector<std::string>& argv, const std::string& directory);
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  int pid() const { return pid_; }
  // Sends it a signal (SIGSTOP, SIGCONT, ...); throws when that fails.
  void Signal(int signal) const;
  // Ends it at once, as a power cut or a killed task would (SIGKILL;
  // TerminateProcess on Windows); throws when that fails.
  void Kill() const;
  // Waits at most `seconds` for it to end: true, with its exit status
  // (-1 when a signal ended it) in `exit_status`, when it did.
  bool WaitFor(double seconds, int& exit_status);

 private:
  int pid_ = 0;
  bool ended_ = false;
  [[maybe_unused]] void* process_ = nullptr;  // the process's handle (Windows only)
};

}  // namespace quorvel::test_support
