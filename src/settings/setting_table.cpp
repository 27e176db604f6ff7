#include "src/settings/setting_table.h"

#include "src/text/blanks.h"

namespace quorvel {
namespace {

// The number `text` gives when it is digits only, blanks around them
// allowed, and within `range`. Stops at the first digit past the top, so
// that no number of digits overflows.
std::optional<int> WholeNumberIn(std::string_view text, WholeNumbers range) {
  text = TrimBlanks(text);
  if (text.empty()) return std::nullopt;
  int number = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + (c - '0');
    if (number > range.high) return std::nullopt;
  }
  if (number < range.low) return std::nullopt;
  return number;
}

}  // namespace

std::string ReadSetting(const IniFile& file, const Setting& setting) {
  return file.ReadIniValue(setting.section, setting.name, setting.default_value);
}

bool SettingIsCut(const IniFile& file, const Setting& setting) {
  return file.ValueIsCut(setting.section, setting.name);
}

CheckedNumber CheckWholeNumber(const Setting& setting, std::string_view value) {
  const WholeNumbers range = setting.range.value();
  if (const std::optional<int> number = WholeNumberIn(value, range)) return {number, ""};
  return {std::nullopt, std::string(setting.name) + " must be a whole number from " +
                            std::to_string(range.low) + " to " + std::to_string(range.high) +
                            ", not '" + std::string(value) + "'"};
}

std::string CutValueError(std::string_view what) {
  return std::string(what) + " is longer than the " + std::to_string(IniFile::kMaxValueLength) +
         " characters a setting can hold and would be cut";
}

}  // namespace quorvel
