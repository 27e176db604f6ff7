#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "src/platform/env.h"
#include "src/run/run_log.h"
#include "src/settings/run_settings.h"
#include "src/taglist/tag_list.h"
#include "src/text/file_text.h"
#include "src/text/ini_file.h"

namespace quorvel {

// What the steps of a run (see Main::RunSteps) hand each other: each step
// gets what the steps before it produced and returns what the next ones
// need.

// What a step that may end the run early says about the steps after it.
enum class Next { kGoOn, kStop };

// The result of such a step: whether the run goes on, and what the steps
// after it need (left empty when it stops).
template <typename Value>
struct StepResult {
  Next next = Next::kGoOn;
  Value value{};
};

template <typename Value>
StepResult<Value> GoOn(Value value) {
  return {Next::kGoOn, std::move(value)};
}

template <typename Value>
StepResult<Value> Stop() {
  return {Next::kStop, Value{}};
}

// What every step writes to and asks: the host and the run's log.
struct RunContext {
  Env& env;
  RunLog& log;
  // A dry run (--check): the log is its report on standard output, and no
  // file or directory is made.
  bool check() const { return log.is_check_report(); }
};

// The settings file as read, its General and Historian values, and the base
// query built from them. The file's text holds the password: the run drops
// it as soon as the tags are read.
struct LoadedSettings {
  IniFile file;
  RunSettings values;
  std::string base_query;
  // How the export files hold their text (fileEncoding).
  FileTextEncoder file_text;
};

struct LoadedTags {
  TagList tags;
  std::int32_t count = 0;  // 0 unless a tag source sets it; may be negative
  // The first position whose name the settings file cut; 0: none was.
  std::int32_t first_cut_position = 0;
};

}  // namespace quorvel
