#include "src/historian/tables/source_description.h"

#include <charconv>
#include <span>
#include <utility>
#include <vector>

#include "src/historian/backend/source_file.h"
#include "src/platform/error.h"
#include "src/text/ascii_case.h"
#include "src/text/ini_file.h"
#include "src/text/ini_keys.h"

namespace quorvel::tables {
namespace {

constexpr std::string_view kSamplesSection = "Samples";
constexpr std::string_view kTagsSection = "Tags";

// The keys of [Samples] that each layout reads, in the order the messages
// list them, and those it needs.
constexpr std::string_view kRowsKeys[] = {"layout", "table",   "tag",       "time",
                                          "value",  "quality", "time unit", "time zone"};
constexpr std::string_view kRowsRequired[] = {"table", "tag", "time", "value"};
constexpr std::string_view kWideKeys[] = {"layout",    "table",     "time",
                                          "time unit", "time zone", "quality suffix"};
constexpr std::string_view kWideRequired[] = {"table", "time"};
constexpr std::string_view kTagHistoryKeys[] = {"layout", "schema", "driver", "provider"};
constexpr std::string_view kTagsKeys[] = {"table", "key", "name"};

class Reader {
 public:
  Reader(std::string_view file, const IniFile& ini) : ini_(ini) { description_.file = file; }

  SourceDescription Read() {
    CheckSections();
    const std::span<const IniFile::Entry> samples = ini_.Entries(kSamplesSection);
    ReadLayout(samples);
    const std::span<const std::string_view> keys = KeysOf(description_.layout);
    CheckKeys(samples, kSamplesSection, keys);
    switch (description_.layout) {
      case SourceLayout::kRows:
        Require(samples, kSamplesSection, kRowsRequired);
        ReadRows(samples);
        break;
      case SourceLayout::kWide:
        Require(samples, kSamplesSection, kWideRequired);
        ReadWide(samples);
        break;
      case SourceLayout::kTagHistory:
        ReadTagHistory(samples);
        break;
    }
    return std::move(description_);
  }

 private:
  [[noreturn]] void Fail(int line, const std::string& what) const {
    throw Error(description_.Where(line) + ": " + what);
  }

  static std::span<const std::string_view> KeysOf(SourceLayout layout) {
    switch (layout) {
      case SourceLayout::kRows:
        return kRowsKeys;
      case SourceLayout::kWide:
        return kWideKeys;
      case SourceLayout::kTagHistory:
        return kTagHistoryKeys;
    }
    return {};
  }

  // Only [Samples] and, for the rows layout, [Tags]. The layout is not
  // known before [Samples] is read, so [Tags] is judged after it.
  void CheckSections() const {
    // The settings file takes a section's first heading and ignores the
    // others; in a description a second one is a mistake to show, not keys
    // to drop without a word.
    for (const IniFile::Heading& repeated : ini_.RepeatedHeadings()) {
      for (const IniFile::Heading& first : ini_.Headings()) {
        if (!IniFile::NamesMatch(first.name, repeated.name)) continue;
        Fail(repeated.line, "the section [" + repeated.name + "] is given again (first on line " +
                                std::to_string(first.line) +
                                "); give each section once, with all its keys");
      }
    }
    bool has_samples = false;
    for (const IniFile::Heading& heading : ini_.Headings()) {
      if (IniFile::NamesMatch(heading.name, kSamplesSection)) {
        has_samples = true;
      } else if (!IniFile::NamesMatch(heading.name, kTagsSection)) {
        Fail(heading.line, "unknown section [" + heading.name + "]; accepted: Samples, Tags");
      }
    }
    if (!has_samples) Fail(0, "the section [Samples] is missing; it names the samples table");
  }

  void ReadLayout(std::span<const IniFile::Entry> samples) {
    const IniFile::Entry* entry = FirstEntry(samples, "layout");
    // An empty one is reported with the other keys.
    if (entry == nullptr || entry->value.empty()) return;
    const std::string_view value = entry->value;
    if (EqualsIgnoringAsciiCase(value, "rows")) {
      description_.layout = SourceLayout::kRows;
    } else if (EqualsIgnoringAsciiCase(value, "wide")) {
      description_.layout = SourceLayout::kWide;
    } else if (EqualsIgnoringAsciiCase(value, "tag history")) {
      description_.layout = SourceLayout::kTagHistory;
    } else {
      Fail(entry->line, "unknown layout '" + entry->value + "'; accepted: rows, wide, tag history");
    }
  }

  void CheckKeys(std::span<const IniFile::Entry> entries, std::string_view section,
                 std::span<const std::string_view> keys) const {
    const std::string unknown_where =
        section == kSamplesSection
            ? " of the layout " + std::string(LayoutName(description_.layout))
            : std::string();
    for (const IniFile::Entry& entry : entries) {
      const std::string mistake = KeyMistake(entries, entry, section, keys, unknown_where);
      if (!mistake.empty()) Fail(entry.line, mistake);
    }
  }

  void Require(std::span<const IniFile::Entry> entries, std::string_view section,
               std::span<const std::string_view> required) const {
    for (const std::string_view key : required) {
      if (FirstEntry(entries, key) != nullptr) continue;
      std::string what = "the key '" + std::string(key) + "' is missing from [" +
                         std::string(section) + "]; required";
      if (section == kSamplesSection) {
        what += " by the layout " + std::string(LayoutName(description_.layout));
      }
      Fail(0, what + ": " + JoinedNames(required));
    }
  }

  static DescribedName Name(std::span<const IniFile::Entry> entries, std::string_view key) {
    const IniFile::Entry* entry = FirstEntry(entries, key);
    if (entry == nullptr) return {};
    return {entry->value, entry->line};
  }

  TableName Table(std::span<const IniFile::Entry> entries) const {
    const IniFile::Entry* entry = FirstEntry(entries, "table");
    const std::string_view written = entry->value;
    TableName name;
    name.line = entry->line;
    const std::size_t dot = written.find('.');
    if (dot == std::string_view::npos) {
      name.table = written;
      return name;
    }
    name.schema = written.substr(0, dot);
    name.table = written.substr(dot + 1);
    if (name.schema.empty() || name.table.empty() || name.table.find('.') != std::string::npos) {
      Fail(entry->line, "the table name '" + entry->value +
                            "' is neither TABLE nor SCHEMA.TABLE; accepted: a name with at most "
                            "one dot, between the schema and the table");
    }
    return name;
  }

  void ReadTimeUnit(std::span<const IniFile::Entry> samples) {
    const IniFile::Entry* entry = FirstEntry(samples, "time unit");
    if (entry == nullptr) return;
    const std::string_view value = entry->value;
    description_.time_unit_line = entry->line;
    if (EqualsIgnoringAsciiCase(value, "s")) {
      description_.time_unit = TimeUnit::kSeconds;
    } else if (EqualsIgnoringAsciiCase(value, "ms")) {
      description_.time_unit = TimeUnit::kMillis;
    } else if (EqualsIgnoringAsciiCase(value, "us")) {
      description_.time_unit = TimeUnit::kMicros;
    } else {
      Fail(entry->line, "unknown time unit '" + entry->value + "'; accepted: s, ms, us");
    }
  }

  void ReadTime(std::span<const IniFile::Entry> samples) {
    description_.time = Name(samples, "time");
    ReadTimeUnit(samples);
    description_.time_zone = Name(samples, "time zone");
    if (description_.time_unit != TimeUnit::kNone && description_.time_zone.given()) {
      Fail(description_.time_zone.line,
           "a time column has either a time unit (an integer) or a time zone (a time stamp "
           "without one), not both; accepted: time unit or time zone");
    }
  }

  void ReadRows(std::span<const IniFile::Entry> samples) {
    description_.samples = Table(samples);
    description_.tag = Name(samples, "tag");
    description_.value = Name(samples, "value");
    description_.quality = Name(samples, "quality");
    ReadTime(samples);
    const std::span<const IniFile::Entry> tags = ini_.Entries(kTagsSection);
    bool has_tags = false;
    for (const IniFile::Heading& heading : ini_.Headings()) {
      has_tags = has_tags || IniFile::NamesMatch(heading.name, kTagsSection);
    }
    if (!has_tags) return;
    CheckKeys(tags, kTagsSection, kTagsKeys);
    Require(tags, kTagsSection, kTagsKeys);
    description_.tags = Table(tags);
    description_.tag_key = Name(tags, "key");
    description_.tag_name = Name(tags, "name");
  }

  void RefuseTags() const {
    for (const IniFile::Heading& heading : ini_.Headings()) {
      if (IniFile::NamesMatch(heading.name, kTagsSection)) {
        Fail(heading.line, "the layout " + std::string(LayoutName(description_.layout)) +
                               " has no section [" + heading.name + "]; accepted: Samples");
      }
    }
  }

  void ReadWide(std::span<const IniFile::Entry> samples) {
    RefuseTags();
    description_.samples = Table(samples);
    description_.quality_suffix = Name(samples, "quality suffix");
    ReadTime(samples);
  }

  void ReadTagHistory(std::span<const IniFile::Entry> samples) {
    RefuseTags();
    description_.schema = Name(samples, "schema");
    description_.provider = Name(samples, "provider");
    const IniFile::Entry* driver = FirstEntry(samples, "driver");
    if (driver == nullptr) return;
    std::int64_t number = 0;
    const char* const end = driver->value.data() + driver->value.size();
    const auto [stop, error] = std::from_chars(driver->value.data(), end, number);
    if (error != std::errc() || stop != end) {
      Fail(driver->line, "driver '" + driver->value +
                             "' is not a whole number; accepted: a drvid of sqlth_partitions");
    }
    description_.driver = number;
    description_.driver_line = driver->line;
  }

  const IniFile& ini_;
  SourceDescription description_;
};

}  // namespace

std::string SourceDescription::Where(int line) const {
  std::string where = "source " + file;
  if (line != 0) where += " line " + std::to_string(line);
  return where;
}

std::string_view LayoutName(SourceLayout layout) {
  switch (layout) {
    case SourceLayout::kRows:
      return "rows";
    case SourceLayout::kWide:
      return "wide";
    case SourceLayout::kTagHistory:
      return "tag history";
  }
  return "rows";
}

SourceDescription ParseSourceDescription(std::string_view file, std::string text) {
  const IniFile ini(std::move(text));
  return Reader(file, ini).Read();
}

SourceDescription ReadSourceDescription(Env& env, const std::string& file) {
  return ParseSourceDescription(file,
                                ReadSourceDescriptionText(env, file, kMaxSourceDescriptionBytes));
}

}  // namespace quorvel::tables
