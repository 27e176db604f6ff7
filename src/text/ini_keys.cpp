#include "src/text/ini_keys.h"

namespace quorvel {

std::string JoinedNames(std::span<const std::string_view> names) {
  std::string joined;
  for (const std::string_view name : names) {
    if (!joined.empty()) joined += ", ";
    joined += name;
  }
  return joined;
}

const IniFile::Entry* FirstEntry(std::span<const IniFile::Entry> entries, std::string_view key) {
  for (const IniFile::Entry& entry : entries) {
    if (IniFile::NamesMatch(entry.key, key)) return &entry;
  }
  return nullptr;
}

std::string KeyMistake(std::span<const IniFile::Entry> entries, const IniFile::Entry& entry,
                       std::string_view section, std::span<const std::string_view> keys,
                       std::string_view unknown_where) {
  const IniFile::Entry* first = FirstEntry(entries, entry.key);
  if (first != &entry) {
    return "the key '" + entry.key + "' is given again in [" + std::string(section) +
           "] (first on line " + std::to_string(first->line) + "); give each key once";
  }
  bool known = false;
  for (const std::string_view key : keys) known = known || IniFile::NamesMatch(entry.key, key);
  if (!known) {
    return "unknown key '" + entry.key + "' in [" + std::string(section) + "]" +
           std::string(unknown_where) + "; accepted: " + JoinedNames(keys);
  }
  if (entry.value.empty()) return "the key '" + entry.key + "' has no value";
  return {};
}

}  // namespace quorvel
