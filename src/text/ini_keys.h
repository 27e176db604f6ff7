#pragma once

#include <span>
#include <string>
#include <string_view>

#include "src/text/ini_file.h"

namespace quorvel {

// The checks of a section's keys that every file describing a plant's source
// makes, so that each names its mistakes the same way.

// NAMES joined by ", ", as a message's "accepted: ..." lists them.
std::string JoinedNames(std::span<const std::string_view> names);

// The first entry of KEY among ENTRIES, as the settings file takes it;
// nullptr: none.
const IniFile::Entry* FirstEntry(std::span<const IniFile::Entry> entries, std::string_view key);

// What is wrong with ENTRY, one of the ENTRIES of [SECTION], which accepts
// KEYS; empty: nothing. Its key is given again (naming the first line), is
// not one of KEYS ("unknown key 'K' in [SECTION]" + UNKNOWN_WHERE +
// "; accepted: ..."), or has no value.
std::string KeyMistake(std::span<const IniFile::Entry> entries, const IniFile::Entry& entry,
                       std::string_view section, std::span<const std::string_view> keys,
                       std::string_view unknown_where);

}  // namespace quorvel
