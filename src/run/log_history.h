#pragma once

#include <string>
#include <vector>

#include "src/platform/env.h"
#include "src/text/file_text.h"

namespace quorvel {

// The old logs a run keeps beside its new one ([General] keepLogs): the
// newest as LOG.1, the one before it as LOG.2, up to LOG.N.

// What keepLogs gives for a run: how many old logs to keep, and, when that
// is 0 for want of a usable setting, why (a settings file that is not there
// or cannot be read, a value of the wrong form); `why` is empty when the
// value was read as it stands or the key is not there.
struct KeptLogs {
  int count = 0;
  std::string why;
};

// What the run reads of its settings before its log is there to tell
// anything, from the settings file at `settings_path` (as typed, relative
// to the current directory): keepLogs, a whole number as its row of the
// settings table accepts (0 to 100), and the log's encoding, fileEncoding's
// (see CheckFileEncoding), or the host's default when the file gives none
// that this host takes (the settings step then says what is wrong with
// it). Never throws.
struct SettingsBeforeLog {
  KeptLogs kept;
  FileTextEncoder encoder;
};
SettingsBeforeLog ReadSettingsBeforeLog(Env& env, const std::string& settings_path);

// Makes room for a new log at `log_path`, keeping `count` old ones: LOG.K-1
// becomes LOG.K from the oldest kept down, then LOG becomes LOG.1 (LOG.N
// and a LOG.N+1 already there are replaced; a LOG.K that is missing is
// skipped). A rename that fails does not stop the others; each failure is
// returned as the WARN text the new log starts with: "could not keep the
// old log as NAME.K: REASON". Nothing is renamed for a count of 0. Never
// throws.
std::vector<std::string> KeepOldLogs(Env& env, const std::string& log_path, int count);

}  // namespace quorvel
