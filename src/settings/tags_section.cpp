#include "src/settings/tags_section.h"

#include <limits>
#include <map>
#include <optional>
#include <string_view>

#include "src/settings/setting_table.h"
#include "src/text/vb_number.h"

namespace quorvel {
namespace {

constexpr std::string_view kTagSuffix = " Tag";

// The position named by a key of the form "<digits> Tag", or nothing for
// any other key. Keys with a leading zero, or a number past `count`, name
// no position the section is asked for.
std::optional<std::int32_t> TagPosition(std::string_view key, std::int32_t count) {
  if (key.size() <= kTagSuffix.size()) return std::nullopt;
  const std::string_view digits = key.substr(0, key.size() - kTagSuffix.size());
  if (!IniFile::NamesMatch(key.substr(digits.size()), kTagSuffix)) return std::nullopt;
  if (digits.front() == '0') return std::nullopt;
  std::int64_t position = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    position = position * 10 + (c - '0');
    if (position > count) return std::nullopt;
  }
  return static_cast<std::int32_t>(position);
}

}  // namespace

std::optional<std::int32_t> TagKeyPosition(std::string_view key) {
  return TagPosition(key, std::numeric_limits<std::int32_t>::max());
}

TagsFromSettings ReadTagsFromSettings(const IniFile& file) {
  TagsFromSettings result;
  const std::string text = ReadSetting(file, setting::kNumberOfTags);
  result.count = RoundToInt32(VbVal(text), "numberOfTags");
  if (result.count <= 0) return result;
  result.tags.Resize(result.count);
  // Asking for each position's key would cost time for every position up
  // to the count; instead every key is looked at once. Going through the
  // keys from last to first lets the first key of a position win, as a
  // lookup by name would.
  const std::span<const IniFile::Entry> entries = file.Entries(setting::kNumberOfTags.section);
  std::map<std::int32_t, bool> cut;  // by position: whether its name was cut
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
    const std::optional<std::int32_t> position = TagPosition(entry->key, result.count);
    if (!position) continue;
    result.tags.Set(*position, entry->value);
    cut[*position] = entry->cut && !entry->value.empty();
  }
  for (const auto& [position, was_cut] : cut) {
    if (!was_cut) continue;
    result.first_cut_position = position;
    break;
  }
  return result;
}

}  // namespace quorvel
