#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "src/text/ini_file.h"

namespace quorvel {

// The whole numbers a setting accepts: digits only (blanks around them
// allowed, leading zeros too), from `low` to `high`.
struct WholeNumbers {
  int low = 0;
  int high = 0;
};

// A setting of the settings file: its section and its key as the README
// writes them (the file may write either in any ASCII letter case), what a
// missing or empty value reads as, and, for a setting that is a whole
// number, the numbers it accepts. A value outside them is told by
// WholeNumberError's one message form.
struct Setting {
  std::string_view section;
  std::string_view name;
  std::string_view default_value;
  std::optional<WholeNumbers> range;
};

// The settings a run reads. Every reader of the settings file reads its keys
// by these rows, a value of a whole-number setting is checked against its
// row's range, and a dry run and the run's log tell a key of General,
// Historian or Tags that is none of them (nor an "N Tag" key, see
// TagKeyPosition) as unknown: a setting added to the run is added here, and
// nowhere else.
namespace setting {
// The default of outputDir is the current directory (see ReadRunSettings).
inline constexpr Setting kTagXmlFile{"General", "tagXmlFile", "", std::nullopt};
inline constexpr Setting kOutputDir{"General", "outputDir", "", std::nullopt};
inline constexpr Setting kKeepLogs{"General", "keepLogs", "0", WholeNumbers{0, 100}};
// Empty is the host's own: ansi on Windows, utf-8 elsewhere (see
// CheckFileEncoding).
inline constexpr Setting kFileEncoding{"General", "fileEncoding", "", std::nullopt};
inline constexpr Setting kServer{"Historian", "server", "", std::nullopt};
inline constexpr Setting kUserName{"Historian", "userName", "", std::nullopt};
inline constexpr Setting kPassWord{"Historian", "passWord", "", std::nullopt};
inline constexpr Setting kNumberOfSamples{"Historian", "numberOfSamples", "100000", std::nullopt};
inline constexpr Setting kSamplingMode{"Historian", "samplingMode", "RawBynumber", std::nullopt};
inline constexpr Setting kDirection{"Historian", "Direction", "Backward", std::nullopt};
inline constexpr Setting kTimezone{"Historian", "timezone", "0", std::nullopt};
inline constexpr Setting kDaylightSavingTime{"Historian", "daylightsavingtime", "false",
                                             std::nullopt};
inline constexpr Setting kConnections{"Historian", "connections", "1", WholeNumbers{1, 64}};
inline constexpr Setting kConnectWait{"Historian", "connectWait", "120", WholeNumbers{0, 3600}};
inline constexpr Setting kAnswerWait{"Historian", "answerWait", "3600", WholeNumbers{10, 86'400}};
inline constexpr Setting kSource{"Historian", "source", "", std::nullopt};
inline constexpr Setting kNumberOfTags{"Tags", "numberOfTags", "", std::nullopt};
}  // namespace setting

// All of them, in the order of the README's table of settings.
inline constexpr std::array kSettings = {
    setting::kTagXmlFile,   setting::kOutputDir,       setting::kKeepLogs,
    setting::kFileEncoding, setting::kServer,          setting::kUserName,
    setting::kPassWord,     setting::kNumberOfSamples, setting::kSamplingMode,
    setting::kDirection,    setting::kTimezone,        setting::kDaylightSavingTime,
    setting::kConnections,  setting::kConnectWait,     setting::kAnswerWait,
    setting::kSource,       setting::kNumberOfTags};

// The value of `setting` in `file`, its row's default when the file gives
// none or an empty one (see IniFile::ReadIniValue).
std::string ReadSetting(const IniFile& file, const Setting& setting);

// Whether `setting`'s value in `file` was cut to the length a value can
// hold (see IniFile::ValueIsCut).
bool SettingIsCut(const IniFile& file, const Setting& setting);

// A whole-number setting's value as checked against its row's range: the
// number, or the error line that says what to fix.
struct [[nodiscard]] CheckedNumber {
  std::optional<int> number;
  std::string error;  // empty when `number` is set
};

// Checks `value` (as read, see ReadSetting) of `setting`, which has a range.
// The error reads "NAME must be a whole number from LOW to HIGH, not
// 'VALUE'" with the value as read. Throws std::bad_optional_access for a
// setting without a range.
CheckedNumber CheckWholeNumber(const Setting& setting, std::string_view value);

// The error of a value cut to the length a value can hold, for `what` (a
// setting's key, or "the name of tag N"): "WHAT is longer than the 254
// characters a setting can hold and would be cut".
std::string CutValueError(std::string_view what);

}  // namespace quorvel
