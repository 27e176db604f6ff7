#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "src/taglist/tag_list.h"
#include "src/text/ini_file.h"

namespace quorvel {

// The tag list kept in the settings file's Tags section.
struct TagsFromSettings {
  TagList tags;
  // numberOfTags as read, which may be 0 or negative; tags has this many
  // positions when it is positive and none otherwise.
  std::int32_t count = 0;
  // The first position whose name was longer than a value can be, and was
  // cut (see IniFile::kMaxValueLength); 0 when none was.
  std::int32_t first_cut_position = 0;
};

// Reads the Tags section. The count is numberOfTags converted the way VbVal
// reads a number (no number gives 0) and rounded half to even: "2.5" gives
// 2, "3.5" gives 4, "abc" or a missing key 0. Position i (from 1) is named by
// the value of the key "<i> Tag" (i in decimal without leading zeros or
// blanks, "Tag" in any letter case, blanks around the key ignored); a
// missing key or an empty value gives an empty name.
//
// Cost grows with the number of keys in the section, never with the count:
// a count of 2147483647 is as cheap as a count of 1.
// Throws Error (number 6, overflow) when the count is beyond the 32-bit
// range.
TagsFromSettings ReadTagsFromSettings(const IniFile& file);

// The position (from 1) a key of the Tags section names when it is of the
// form "<i> Tag" as ReadTagsFromSettings reads it; nothing for any other
// key.
std::optional<std::int32_t> TagKeyPosition(std::string_view key);

}  // namespace quorvel
