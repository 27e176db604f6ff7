/*
 * Settles, before a run has a log, which encoding that log gets and how many old logs stay beside
 * it, and then moves the old logs up by one number. Nothing can be logged yet, so trouble is
 * handed back as text: by the reader in `why`, by the renamer as a list. The reader's count feeds
 * the renamer, whose work must be done before the new log is created.
 */
#include "src/run/log_history.h"

#include "src/platform/error.h"
#include "src/settings/file_encoding_setting.h"
#include "src/settings/paths.h"
#include "src/settings/setting_table.h"
#include "src/text/ini_file.h"

namespace quorvel {
namespace {

std::string FileName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ReasonOf(const Error& error) {
  if (const auto* system = dynamic_cast<const SystemError*>(&error)) return system->reason();
  return error.description();
}

}  // namespace

SettingsBeforeLog ReadSettingsBeforeLog(Env& env, const std::string& settings_path) {
  SettingsBeforeLog read;
  // Set first, so that each early return below leaves an encoder the log can be written with.
  read.encoder = *CheckFileEncoding(env, "").encoder;
  if (!FileExists(env, settings_path)) {
    read.kept = {0, "the settings file '" + settings_path + "' does not exist"};
    return read;
  }
  std::string value;
  try {
    // A FIFO is not waited on: the run's own reading of the file says what
    // it is.
    const IniFile file(TextOfFile(env, env.ReadRegularFile(settings_path, kMaxSettingsFileBytes)));
    const CheckedFileEncoding encoding =
        CheckFileEncoding(env, ReadSetting(file, setting::kFileEncoding));
    if (encoding.encoder) read.encoder = *encoding.encoder;
    value = ReadSetting(file, setting::kKeepLogs);
  } catch (const std::exception& error) {
    read.kept = {0, error.what()};
    return read;
  }
  const CheckedNumber count = CheckWholeNumber(setting::kKeepLogs, value);
  if (!count.number) {
    read.kept = {0, count.error};
  } else {
    read.kept = {*count.number, ""};
  }
  return read;
}

std::vector<std::string> KeepOldLogs(Env& env, const std::string& log_path, int count) {
  std::vector<std::string> failures;
  // From the highest number down, so that a log has moved on before the next one takes its name:
  // for a count of 2, LOG.1 goes to LOG.2, then LOG to LOG.1. Upwards, LOG would replace LOG.1
  // unsaved.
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
