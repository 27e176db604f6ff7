#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "src/settings/setting_table.h"
#include "src/text/ini_file.h"

namespace quorvel {

// The names of the keys of kSettings in `section`, in table order; empty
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
