#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "text/ini_file.h"

namespace quorvel {

// A key of the settings file: its section and its name as the README
// writes it (the file may write either in any ASCII letter case).
struct SettingKey {
  std::string_view section;
  std::string_view name;
};

// The keys a run reads. Every reader of the settings file reads its keys by
// these names, and a dry run and the run's log tell a key of General,
// Historian or Tags that is none of them (nor an "N Tag" key, see
// TagKeyPosition) as unknown: a setting added to the run is added here, and
// nowhere else.
namespace setting {
inline constexpr SettingKey kTagXmlFile{"General", "tagXmlFile"};
inline constexpr SettingKey kOutputDir{"General", "outputDir"};
inline constexpr SettingKey kKeepLogs{"General", "keepLogs"};
inline constexpr SettingKey kServer{"Historian", "server"};
inline constexpr SettingKey kUserName{"Historian", "userName"};
inline constexpr SettingKey kPassWord{"Historian", "passWord"};
inline constexpr SettingKey kNumberOfSamples{"Historian", "numberOfSamples"};
inline constexpr SettingKey kSamplingMode{"Historian", "samplingMode"};
inline constexpr SettingKey kDirection{"Historian", "Direction"};
inline constexpr SettingKey kTimezone{"Historian", "timezone"};
inline constexpr SettingKey kDaylightSavingTime{"Historian", "daylightsavingtime"};
inline constexpr SettingKey kConnections{"Historian", "connections"};
inline constexpr SettingKey kConnectWait{"Historian", "connectWait"};
inline constexpr SettingKey kAnswerWait{"Historian", "answerWait"};
inline constexpr SettingKey kSource{"Historian", "source"};
inline constexpr SettingKey kNumberOfTags{"Tags", "numberOfTags"};
}  // namespace setting

// All of them, in the order of the README's table of settings.
inline constexpr std::array kSettingKeys = {
    setting::kTagXmlFile,      setting::kOutputDir,          setting::kKeepLogs,
    setting::kServer,          setting::kUserName,           setting::kPassWord,
    setting::kNumberOfSamples, setting::kSamplingMode,       setting::kDirection,
    setting::kTimezone,        setting::kDaylightSavingTime, setting::kConnections,
    setting::kConnectWait,     setting::kAnswerWait,         setting::kSource,
    setting::kNumberOfTags};

// The value of `key` in `file` (see IniFile::ReadIniValue).
inline std::string ReadSetting(const IniFile& file, SettingKey key,
                               std::string_view default_value) {
  return file.ReadIniValue(key.section, key.name, default_value);
}

// The names of the keys of kSettingKeys in `section`, in table order; empty
// for a section a run does not read.
std::vector<std::string_view> KnownKeys(std::string_view section);

// One warning for each key of General, Historian and Tags that a run does
// not read, in file order (a key written twice, in any letter case, once):
// "unknown key 'KEY' in [SECTION]; known keys: A, B, ..." with the keys in
// table order, for Tags with "1 Tag, 2 Tag, ..." after them. Where a known
// key of the section is at most two edits away (letter case aside), the
// nearest one (the first in table order of those as near) is named after
// the section: "... in [Historian] (did you mean 'daylightsavingtime'?);
// known keys: ...".
std::vector<std::string> UnknownKeyWarnings(const IniFile& file);

}  // namespace quorvel
