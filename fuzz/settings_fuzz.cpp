// The settings-file reader on arbitrary file texts, against a plain
// line-by-line reading of the same text, the Tags section against
// lookups of its keys one by one, and the unknown keys' warnings against a
// count of the keys no setting names.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "src/settings/known_keys.h"
#include "src/settings/tags_section.h"
#include "src/text/blanks.h"
#include "src/text/ini_file.h"

namespace quorvel {
namespace {

using fuzz::Printable;

constexpr std::size_t kMaxQueries = 64;
constexpr std::int32_t kMaxPositionsChecked = 2000;

std::vector<std::string_view> Lines(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find_first_of("\r\n");
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    const bool crlf = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n';
    text.remove_prefix(end + (crlf ? 2 : 1));
  }
  return lines;
}

bool SameName(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A line as the settings layout reads it.
struct Line {
  enum class Kind { kOther, kSection, kEntry } kind = Kind::kOther;
  std::string_view name;   // the section name or the key
  std::string_view value;  // of an entry: unquoted, not yet cut
};

Line ReadLine(std::string_view raw) {
  const std::string_view line = TrimLeadingBlanks(raw);
  if (line.empty() || line.front() == ';') return {};
  if (line.front() == '[') {
    const std::size_t close = line.find(']');
    if (close == std::string_view::npos) return {};
    return {Line::Kind::kSection, TrimBlanks(line.substr(1, close - 1)), {}};
  }
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos || TrimBlanks(line.substr(0, equals)).empty()) return {};
  std::string_view value = TrimBlanks(line.substr(equals + 1));
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return {Line::Kind::kEntry, TrimBlanks(line.substr(0, equals)), value};
}

// The value of section/key read straight from the lines: the first key of
// that name in the first section of that name; the default (cut) for a
// missing or empty one.
std::string ExpectedValue(const std::vector<std::string_view>& lines, std::string_view section,
                          std::string_view key, std::string_view default_value) {
  const std::string fallback(default_value.substr(0, IniFile::kMaxValueLength));
  bool inside = false;
  for (const std::string_view raw : lines) {
    const Line line = ReadLine(raw);
    if (line.kind == Line::Kind::kSection) {
      if (inside) return fallback;  // only the first section of the name counts
      inside = SameName(line.name, TrimBlanks(section));
    } else if (line.kind == Line::Kind::kEntry && inside && SameName(line.name, TrimBlanks(key))) {
      if (line.value.empty()) return fallback;
      return std::string(line.value.substr(0, IniFile::kMaxValueLength));
    }
  }
  return fallback;
}

std::string Upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

void CheckEntries(const IniFile& file, std::string_view section) {
  for (const IniFile::Entry& entry : file.Entries(section)) {
    const std::string where = "section " + Printable(section) + " key " + Printable(entry.key) +
                              " value " + Printable(entry.value);
    QUORVEL_FUZZ_CHECK(!entry.key.empty() && TrimBlanks(entry.key).size() == entry.key.size(),
                       "a key is empty or has blanks at an end: " + where);
    QUORVEL_FUZZ_CHECK(entry.value.size() <= IniFile::kMaxValueLength,
                       "a value is longer than 254 bytes: " + where);
    QUORVEL_FUZZ_CHECK(entry.key.find_first_of("\r\n") == std::string::npos &&
                           entry.value.find_first_of("\r\n") == std::string::npos,
                       "a key or value holds a line end: " + where);
  }
}

void CheckValues(const IniFile& file, std::string_view text) {
  const std::vector<std::string_view> lines = Lines(text);
  std::vector<std::pair<std::string_view, std::string_view>> queries;
  std::string_view section;
  for (const std::string_view raw : lines) {
    if (queries.size() >= kMaxQueries) break;
    const Line line = ReadLine(raw);
    if (line.kind == Line::Kind::kSection) {
      section = line.name;
      CheckEntries(file, section);
    }
    if (line.kind == Line::Kind::kEntry) queries.emplace_back(section, line.name);
  }
  queries.emplace_back("General", "outputDir");
  const std::string long_default(300, 'd');
  for (const auto& [section_name, key] : queries) {
    const std::string expected = ExpectedValue(lines, section_name, key, long_default);
    const std::string value = file.ReadIniValue(section_name, key, long_default);
    QUORVEL_FUZZ_CHECK(value == expected, "[" + Printable(section_name) + "] " + Printable(key) +
                                              " reads " + Printable(value) + " instead of " +
                                              Printable(expected));
    const std::string loose =
        file.ReadIniValue(" " + Upper(section_name) + " ", "  " + Upper(key), long_default);
    QUORVEL_FUZZ_CHECK(loose == value, "[" + Printable(section_name) + "] " + Printable(key) +
                                           " reads otherwise in capitals with blanks around");
  }
}

// The number of a key "<digits> Tag" (no sign, no leading zero), or nullopt.
std::optional<std::int64_t> KeyPosition(std::string_view key) {
  constexpr std::string_view kSuffix = " tag";
  if (key.size() <= kSuffix.size() || !SameName(key.substr(key.size() - kSuffix.size()), kSuffix)) {
    return std::nullopt;
  }
  const std::string_view digits = key.substr(0, key.size() - kSuffix.size());
  if (digits.size() > 10 || digits.front() == '0') return std::nullopt;
  std::int64_t position = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    position = position * 10 + (c - '0');
  }
  return position;
}

// The Tags section gives each position the value a lookup of "<i> Tag"
// gives, whatever the count, and a count beyond 32 bits is overflow.
void CheckTags(const IniFile& file) {
  TagsFromSettings read;
  const std::optional<Error> error = fuzz::ErrorOf([&] { read = ReadTagsFromSettings(file); });
  const std::string count_text = file.ReadIniValue("Tags", "numberOfTags", "");
  if (error) {
    QUORVEL_FUZZ_CHECK(error->number() == kErrorOverflow,
                       "numberOfTags " + Printable(count_text) + ": " + error->description());
    return;
  }
  QUORVEL_FUZZ_CHECK(read.tags.count() == (read.count > 0 ? read.count : 0),
                     "numberOfTags " + Printable(count_text) + " gave " +
                         std::to_string(read.tags.count()) + " positions for a count of " +
                         std::to_string(read.count));
  const auto check_position = [&](std::int32_t position) {
    const std::string key = std::to_string(position) + " Tag";
    const std::string expected = file.ReadIniValue("Tags", key, "");
    QUORVEL_FUZZ_CHECK(read.tags.Name(position) == expected,
                       "tag " + key + " is " + Printable(read.tags.Name(position)) +
                           ", its key gives " + Printable(expected));
  };
  for (std::int32_t i = 1; i <= read.tags.count() && i <= kMaxPositionsChecked; ++i) {
    check_position(i);
  }
  // Positions named by keys far beyond the ones checked above.
  for (const IniFile::Entry& entry : file.Entries("Tags")) {
    const std::optional<std::int64_t> position = KeyPosition(entry.key);
    if (position && *position > kMaxPositionsChecked && *position <= read.tags.count()) {
      check_position(static_cast<std::int32_t>(*position));
    }
  }
}

// The warnings about unknown keys: one for each key of the sections a run
// reads that names no setting, none for a key that names one.
void CheckUnknownKeys(const IniFile& file) {
  std::size_t unknown = 0;
  for (const std::string_view section : {"General", "Historian", "Tags"}) {
    std::vector<std::string> seen;  // the unknown keys, in upper case
    for (const IniFile::Entry& entry : file.Entries(section)) {
      const std::optional<std::int64_t> position = KeyPosition(entry.key);
      bool known = SameName(section, "Tags") && position &&
                   *position <= std::numeric_limits<std::int32_t>::max();
      for (const std::string_view key : KnownKeys(section))
        known = known || SameName(key, entry.key);
      const std::string upper = Upper(entry.key);
      if (known || std::find(seen.begin(), seen.end(), upper) != seen.end()) continue;
      seen.push_back(upper);
      ++unknown;
    }
  }
  const std::vector<std::string> warnings = UnknownKeyWarnings(file);
  QUORVEL_FUZZ_CHECK(warnings.size() == unknown, std::to_string(warnings.size()) +
                                                     " unknown-key warnings for " +
                                                     std::to_string(unknown) + " unknown keys");
  for (const std::string& warning : warnings) {
    QUORVEL_FUZZ_CHECK(warning.starts_with("unknown key '"), Printable(warning));
  }
}

}  // namespace
}  // namespace quorvel

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(bytes), size);
  std::optional<quorvel::IniFile> file;
  quorvel::fuzz::ErrorOf([&] { file.emplace(text); });
  QUORVEL_FUZZ_CHECK(file.has_value(), "reading a settings file failed");
  quorvel::CheckValues(*file, text);
  quorvel::CheckTags(*file);
  quorvel::CheckUnknownKeys(*file);
  return 0;
}
