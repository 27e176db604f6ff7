#include "run/log_history.h"

#include "platform/error.h"
#include "settings/known_keys.h"
#include "settings/paths.h"
#include "text/blanks.h"
#include "text/ini_file.h"

namespace quorvel {
namespace {

// The count `text` gives, or -1 when it is not a whole number from 0 to
// kMaxKeptLogs.
int KeptLogCount(std::string_view text) {
  text = TrimBlanks(text);
  if (text.empty()) return -1;
  int count = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return -1;
    count = count * 10 + (c - '0');
    if (count > kMaxKeptLogs) return -1;
  }
  return count;
}

std::string FileName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ReasonOf(const Error& error) {
  if (const auto* system = dynamic_cast<const SystemError*>(&error)) return system->reason();
  return error.description();
}

}  // namespace

KeptLogs ReadKeptLogs(Env& env, const std::string& settings_path) {
  if (!FileExists(env, settings_path)) {
    return {0, "the settings file '" + settings_path + "' does not exist"};
  }
  std::string value;
  try {
    const IniFile file(env.ReadFile(settings_path));
    value = ReadSetting(file, setting::kKeepLogs, "0");
  } catch (const std::exception& error) {
    return {0, error.what()};
  }
  const int count = KeptLogCount(value);
  if (count < 0) {
    return {0, "keepLogs must be a whole number from 0 to " + std::to_string(kMaxKeptLogs) +
                   ", not '" + value + "'"};
  }
  return {count, ""};
}

std::vector<std::string> KeepOldLogs(Env& env, const std::string& log_path, int count) {
  std::vector<std::string> failures;
  for (int kept = count; kept >= 1; --kept) {
    const std::string from = kept == 1 ? log_path : log_path + "." + std::to_string(kept - 1);
    const std::string to = log_path + "." + std::to_string(kept);
    if (!env.PathExists(from)) continue;
    try {
      env.RenameReplacing(from, to);
    } catch (const Error& error) {
      failures.push_back("could not keep the old log as " + FileName(to) + ": " + ReasonOf(error));
    } catch (const std::exception& error) {
      failures.push_back("could not keep the old log as " + FileName(to) + ": " + error.what());
    }
  }
  return failures;
}

}  // namespace quorvel
