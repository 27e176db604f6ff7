#include "src/settings/known_keys.h"

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <utility>

#include "src/settings/tags_section.h"
#include "src/text/ascii_case.h"
#include "src/text/edit_distance.h"

namespace quorvel {
namespace {

// A misspelt key is told the known key it may have meant when it is at most
// this many edits away: far enough for a dropped, doubled or swapped letter,
// near enough that unrelated keys are not offered.
constexpr std::size_t kMaxHintEdits = 2;

constexpr std::array<std::string_view, 3> kSectionsRead = {"General", "Historian", "Tags"};

bool IsTagsSection(std::string_view section) { return IniFile::NamesMatch(section, "Tags"); }

std::string KnownKeyList(std::string_view section) {
  std::string list;
  for (const std::string_view key : KnownKeys(section)) {
    if (!list.empty()) list += ", ";
    list += key;
  }
  if (IsTagsSection(section)) list += ", 1 Tag, 2 Tag, ...";
  return list;
}

bool IsKnownKey(std::string_view section, std::string_view key) {
  for (const std::string_view known : KnownKeys(section)) {
    if (IniFile::NamesMatch(key, known)) return true;
  }
  return IsTagsSection(section) && TagKeyPosition(key).has_value();
}

std::optional<std::string_view> NearestKnownKey(std::string_view section, std::string_view key) {
  std::optional<std::string_view> nearest;
  std::size_t nearest_edits = kMaxHintEdits + 1;
  for (const std::string_view known : KnownKeys(section)) {
    const std::size_t edits = EditDistanceIgnoringAsciiCase(key, known, kMaxHintEdits);
    if (edits < nearest_edits) {
      nearest = known;
      nearest_edits = edits;
    }
  }
  return nearest;
}

std::string UnknownKeyWarning(std::string_view section, std::string_view key) {
  std::string warning = "unknown key '" + std::string(key) + "' in [" + std::string(section) + "]";
  if (const std::optional<std::string_view> meant = NearestKnownKey(section, key)) {
    warning += " (did you mean '" + std::string(*meant) + "'?)";
  }
  return warning + "; known keys: " + KnownKeyList(section);
}

}  // namespace

std::vector<std::string_view> KnownKeys(std::string_view section) {
  std::vector<std::string_view> keys;
  for (const Setting& key : kSettings) {
    if (IniFile::NamesMatch(section, key.section)) keys.push_back(key.name);
  }
  return keys;
}

std::vector<std::string> UnknownKeyWarnings(const IniFile& file) {
  std::vector<std::pair<int, std::string>> by_line;
  for (const std::string_view section : kSectionsRead) {
    std::set<std::string> told;  // the keys warned about, in lower case
    for (const IniFile::Entry& entry : file.Entries(section)) {
      if (IsKnownKey(section, entry.key) || !told.insert(AsciiLowerCase(entry.key)).second) {
        continue;
      }
      by_line.emplace_back(entry.line, UnknownKeyWarning(section, entry.key));
    }
  }
  // In the order the file writes them, whatever the order of its sections.
  std::stable_sort(by_line.begin(), by_line.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> warnings;
  warnings.reserve(by_line.size());
  for (auto& [line, warning] : by_line) warnings.push_back(std::move(warning));
  return warnings;
}

}  // namespace quorvel
