#include "src/historian/influxdb/influx_description.h"

#include <span>
#include <utility>

#include "src/historian/backend/source_file.h"
#include "src/platform/error.h"
#include "src/text/ascii_case.h"
#include "src/text/ini_file.h"
#include "src/text/ini_keys.h"

namespace quorvel::influxdb {
namespace {

constexpr std::string_view kSamplesSection = "Samples";
constexpr std::string_view kLayoutKey = "layout";
constexpr std::string_view kMeasurementKey = "measurement";
constexpr std::string_view kTagKeyKey = "tag key";
constexpr std::string_view kFieldKey = "field";
constexpr std::string_view kQualityKey = "quality";
constexpr std::string_view kFieldsAreTagsKey = "fields are tags";
constexpr std::string_view kKeys[] = {kLayoutKey, kMeasurementKey, kTagKeyKey,
                                      kFieldKey,  kQualityKey,     kFieldsAreTagsKey};
constexpr std::uint64_t kMaxDescriptionBytes = 1024 * 1024;

class Reader {
 public:
  Reader(std::string_view file, const IniFile& ini) : ini_(ini) { description_.file = file; }

  InfluxDescription Read() {
    CheckSections();
    entries_ = ini_.Entries(kSamplesSection);
    CheckKeys();
    CheckLayout();
    ChooseLayout();
    return std::move(description_);
  }

 private:
  [[noreturn]] void Fail(int line, const std::string& what) const {
    throw Error(description_.Where(line) + ": " + what);
  }

  const IniFile::Entry* Find(std::string_view key) const { return FirstEntry(entries_, key); }

  void CheckSections() const {
    for (const IniFile::Heading& repeated : ini_.RepeatedHeadings()) {
      Fail(repeated.line, "the section [" + repeated.name +
                              "] is given again; give each section once, with all its keys");
    }
    bool has_samples = false;
    for (const IniFile::Heading& heading : ini_.Headings()) {
      if (!IniFile::NamesMatch(heading.name, kSamplesSection)) {
        Fail(heading.line, "unknown section [" + heading.name + "]; accepted: Samples");
      }
      has_samples = true;
    }
    if (!has_samples) Fail(0, "the section [Samples] is missing; it says where the samples are");
  }

  void CheckKeys() const {
    for (const IniFile::Entry& entry : entries_) {
      const std::string mistake =
          KeyMistake(entries_, entry, kSamplesSection, kKeys, " of the layout influx");
      if (!mistake.empty()) Fail(entry.line, mistake);
      if (entry.cut) {
        Fail(entry.line, "the value of '" + entry.key + "' is longer than " +
                             std::to_string(IniFile::kMaxValueLength) + " bytes");
      }
    }
  }

  void CheckLayout() const {
    const IniFile::Entry* layout = Find(kLayoutKey);
    if (layout == nullptr) {
      Fail(0,
           "the key 'layout' is missing from [Samples]; an InfluxDB server is read with "
           "layout = influx");
    }
    if (!EqualsIgnoringAsciiCase(layout->value, "influx")) {
      Fail(layout->line, "the layout '" + layout->value +
                             "' is not one of an InfluxDB server's; accepted: influx");
    }
  }

  // The keys given decide the layout; a key that the layout does not read
  // is a mistake to show, not a key to ignore.
  void ChooseLayout() {
    const IniFile::Entry* measurement = Find(kMeasurementKey);
    const IniFile::Entry* tag_key = Find(kTagKeyKey);
    const IniFile::Entry* field = Find(kFieldKey);
    const IniFile::Entry* quality = Find(kQualityKey);
    const IniFile::Entry* fields_are_tags = Find(kFieldsAreTagsKey);
    const bool per_field = fields_are_tags != nullptr && FieldsAreTags(*fields_are_tags);
    if (measurement == nullptr) {
      if (tag_key != nullptr || per_field) {
        const IniFile::Entry& given = tag_key != nullptr ? *tag_key : *fields_are_tags;
        Fail(given.line, "'" + given.key +
                             "' needs 'measurement': without it every measurement is a tag "
                             "(E2), which has no 'tag key' and no 'fields are tags'");
      }
      description_.layout = InfluxLayout::kMeasurementPerTag;
    } else if (per_field) {
      if (tag_key != nullptr || field != nullptr || quality != nullptr) {
        const IniFile::Entry& given = tag_key != nullptr ? *tag_key
                                      : field != nullptr ? *field
                                                         : *quality;
        Fail(given.line, "'" + given.key +
                             "' does not go with 'fields are tags = true' (E3: every field of "
                             "the measurement is a tag, without a quality)");
      }
      description_.layout = InfluxLayout::kFieldPerTag;
    } else if (tag_key != nullptr) {
      description_.layout = InfluxLayout::kTagKey;
      description_.tag_key = tag_key->value;
    } else {
      Fail(measurement->line,
           "'measurement' needs 'tag key' (E1: the tag's name in a tag key) or 'fields are tags "
           "= true' (E3: a field per tag); without 'measurement' every measurement is a tag (E2)");
    }
    if (measurement != nullptr) description_.measurement = measurement->value;
    if (field != nullptr) description_.field = field->value;
    if (quality != nullptr) description_.quality = quality->value;
  }

  bool FieldsAreTags(const IniFile::Entry& entry) const {
    if (EqualsIgnoringAsciiCase(entry.value, "true")) return true;
    if (EqualsIgnoringAsciiCase(entry.value, "false")) return false;
    Fail(entry.line, "'fields are tags' is '" + entry.value + "'; accepted: true, false");
  }

  const IniFile& ini_;
  std::span<const IniFile::Entry> entries_;
  InfluxDescription description_;
};

}  // namespace

std::string InfluxDescription::Where(int line) const {
  return "source " + file + (line == 0 ? "" : " line " + std::to_string(line));
}

std::string_view InfluxLayoutName(InfluxLayout layout) {
  switch (layout) {
    case InfluxLayout::kTagKey:
      return "E1 (tag key)";
    case InfluxLayout::kMeasurementPerTag:
      return "E2 (measurement per tag)";
    case InfluxLayout::kFieldPerTag:
      return "E3 (field per tag)";
  }
  return "";
}

std::string DescribedShape(const InfluxDescription& d) {
  std::string shape = std::string(InfluxLayoutName(d.layout)) + ": ";
  switch (d.layout) {
    case InfluxLayout::kTagKey:
      shape += "measurement '" + d.measurement + "', tag key '" + d.tag_key + "', ";
      break;
    case InfluxLayout::kMeasurementPerTag:
      shape += "a measurement per tag, ";
      break;
    case InfluxLayout::kFieldPerTag:
      return shape + "measurement '" + d.measurement + "', a field per tag";
  }
  shape += "field '" + d.field + "'";
  if (!d.quality.empty()) shape += ", quality '" + d.quality + "'";
  return shape;
}

InfluxDescription ParseInfluxDescription(std::string_view file, std::string text) {
  const IniFile ini(std::move(text));
  return Reader(file, ini).Read();
}

InfluxDescription ReadInfluxDescription(Env& env, const std::string& file) {
  return ParseInfluxDescription(file, ReadSourceDescriptionText(env, file, kMaxDescriptionBytes));
}

}  // namespace quorvel::influxdb
