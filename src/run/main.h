#pragma once

#include <functional>
#include <memory>
#include <string>

#include "src/historian/provider.h"
#include "src/platform/env.h"

namespace quorvel {

class RunLog;

// What a finished run tells the process: its exit status (0 when the run
// wrote no ERROR line, 1 otherwise) and, only when the log itself could not
// be created, a message for standard error so that the failure is not
// silent.
struct RunOutcome {
  int exit_status = 0;
  std::string console_message;
};

// One run of the exporter, from the command text to the closed log, as a
// script of steps (see main.cpp): each step gets what the steps before it
// produced and returns what the next ones need; a step that may end the run
// early says so by its Next. Only the log, which every step writes to, is
// kept in the object.
// What the providers advise for a server setting too long to be held.
using ServerAdvice = std::function<std::string(std::string_view server)>;

class Main {
 public:
  // `opener` opens the historian named by the settings' server;
  // `long_server_advice`, what its providers advise for a server setting
  // too long to be held (how to name a long connection; given the value as
  // far as it was read), ends that error's line.
  // `check_source` reads and checks the source description a run's
  // settings name (Historian/source) before it connects; without it such a
  // run stops there.
  Main(Env& env, ProviderOpener opener, ServerAdvice long_server_advice = {},
       SourceCheck check_source = {});
  ~Main();
  Main(const Main&) = delete;
  Main& operator=(const Main&) = delete;

  // Runs once. `command_text` is the argument text (empty when the program
  // was started without arguments). Never throws.
  RunOutcome Run(std::string command_text);
  // A dry run of the run `command_text` describes (see RunLog for its
  // report): the same steps, up to and including the newest window's query
  // of every tag, on standard output; no log, no export file, no
  // directory. Exit status 0 when it found no problem, 1 otherwise. Never
  // throws.
  RunOutcome Check(std::string command_text);

 private:
  // `started`: the monotonic clock when the run began.
  void RunSteps(std::string command_text, const std::string& current_directory, double started);
  // False when the log cannot take the line.
  bool LogUnhandledError(const std::string& description);

  Env& env_;
  ProviderOpener opener_;
  ServerAdvice long_server_advice_;
  SourceCheck check_source_;
  std::unique_ptr<RunLog> log_;
};

}  // namespace quorvel
