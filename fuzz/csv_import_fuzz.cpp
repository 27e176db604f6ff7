// The line parsers of quorvel-archive's CSV import: on arbitrary lines
// (what they accept is a partition of the line that, written again, reads
// the same), and on export files written by the exporter's own ExportFile
// from arbitrary samples, which must read back as those samples.

#include <fuzzer/FuzzedDataProvider.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "fuzz/fuzz_check.h"
#include "src/export/export_file.h"
#include "src/historian/shown_time.h"
#include "src/historian/value.h"
#include "src/platform/testing/fake_env.h"
#include "src/time/timestamp.h"
#include "src/time/utc_time.h"
#include "tools/archive/import/import_line.h"

namespace quorvel {
namespace {

using fuzz::Printable;

std::string QualityText(const StoredQuality& quality) {
  if (const auto* text = std::get_if<std::string_view>(&quality))
    return '"' + std::string(*text) + '"';
  return std::to_string(std::get<std::int64_t>(quality));
}

// The value field as an export file writes it.
std::string ValueText(const FieldValue& value) {
  if (value.kind == FieldValue::Kind::kText) return '"' + std::string(value.text) + '"';
  return std::string(value.text);
}

bool SameLine(const ImportLine& a, const ImportLine& b) {
  return a.tag == b.tag && a.time_us == b.time_us && a.value.kind == b.value.kind &&
         a.value.text == b.value.text && a.value.boolean == b.value.boolean &&
         a.value.time_us == b.value.time_us && a.value.quoted == b.value.quoted &&
         a.quality == b.quality;
}

// Whether `part` views bytes of `text` (an empty part may view nothing).
bool Inside(std::string_view part, std::string_view text) {
  if (part.empty()) return true;
  return part.data() >= text.data() && part.data() + part.size() <= text.data() + text.size();
}

void CheckExportLine(std::string_view line) {
  ImportLine utc;
  if (fuzz::ErrorOf([&] { utc = ParseExportLine(line); })) return;
  const std::string where = Printable(line);
  QUORVEL_FUZZ_CHECK(Inside(utc.tag, line) && Inside(utc.value.text, line),
                     "the tag or value is not taken from the line " + where);
  const CivilTime shown = CivilFromUnixMicros(utc.time_us);
  char stamp[40];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d", shown.year, shown.month,
                shown.day, shown.hour, shown.minute, shown.second);
  const std::string written = '"' + std::string(utc.tag) + "\",\"" + stamp + "\"," +
                              ValueText(utc.value) + ',' + QualityText(utc.quality);
  ImportLine again;
  const std::optional<Error> error = fuzz::ErrorOf([&] { again = ParseExportLine(written); });
  QUORVEL_FUZZ_CHECK(!error && SameLine(again, utc),
                     where + " written again as " + Printable(written) + " reads otherwise");
  if (std::holds_alternative<std::string_view>(utc.quality)) {
    QUORVEL_FUZZ_CHECK(written == line, where + " is not the sum of its fields: written again as " +
                                            Printable(written));
  }
}

// A plain field written so that the parser reads it back as it was.
std::string PlainField(std::string_view text, bool quoted) {
  if (!quoted) return std::string(text);
  std::string field = "\"";
  for (const char c : text) {
    if (c == '"') field += '"';
    field += c;
  }
  return field + '"';
}

void CheckPlainLine(std::string_view line, bool has_quality, char delimiter) {
  PlainLineParser parser(ImportHeader{ImportForm::kPlain, has_quality}, delimiter);
  ImportLine parsed;
  if (fuzz::ErrorOf([&] { parsed = parser.Parse(line); })) return;
  const std::string where = Printable(line);
  // The views point into the parser; keep copies across the next call.
  const std::string tag(parsed.tag);
  const std::string value(parsed.value.text);
  const bool value_quoted = parsed.value.quoted;
  const std::int64_t time_us = parsed.time_us;
  const std::optional<std::int64_t> quality_number =
      std::holds_alternative<std::int64_t>(parsed.quality)
          ? std::optional(std::get<std::int64_t>(parsed.quality))
          : std::nullopt;
  const std::string quality_text =
      quality_number ? std::string() : std::string(std::get<std::string_view>(parsed.quality));
  const CivilTime fields = CivilFromUnixMicros(time_us);
  if (fields.year < 0 || fields.year > 9999) return;  // a time the ISO form cannot write

  const std::string d(1, delimiter);
  std::string written =
      PlainField(tag, true) + d + FormatIsoTime(time_us) + d + PlainField(value, value_quoted);
  if (has_quality) {
    written +=
        d + (quality_number ? std::to_string(*quality_number) : PlainField(quality_text, true));
  }
  ImportLine again;
  const std::optional<Error> error = fuzz::ErrorOf([&] { again = parser.Parse(written); });
  QUORVEL_FUZZ_CHECK(!error, where + " written again as " + Printable(written) +
                                 " fails: " + (error ? error->description() : ""));
  const bool same_quality = quality_number
                                ? again.quality == StoredQuality(*quality_number)
                                : again.quality == StoredQuality(std::string_view(quality_text));
  QUORVEL_FUZZ_CHECK(again.tag == tag && again.time_us == time_us && again.value.text == value &&
                         again.value.quoted == value_quoted && same_quality,
                     where + " written again as " + Printable(written) + " reads otherwise");
}

// --- Export files written by the exporter -----------------------------------

// A text that fits on one line of an export file.
std::string LineText(FuzzedDataProvider& data, std::size_t max_length) {
  std::string text = data.ConsumeRandomLengthString(max_length);
  std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
  return text;
}

// A time the export file can write: years 0 to 9999.
Timestamp TimeFrom(FuzzedDataProvider& data) {
  const std::int64_t low = TimestampFromCivil(CivilTime{0, 1, 1, 0, 0, 0, 0}).micros;
  const std::int64_t high = TimestampFromCivil(CivilTime{9999, 12, 31, 23, 59, 59, 999999}).micros;
  return Timestamp{data.ConsumeIntegralInRange<std::int64_t>(low, high)};
}

// The shown time as the file writes it (whole seconds), since 1970.
std::int64_t WrittenShown(Timestamp shown) {
  const std::int64_t whole_seconds =
      shown.micros - ((shown.micros % kMicrosPerSecond) + kMicrosPerSecond) % kMicrosPerSecond;
  return whole_seconds - kUnixEpochMicros;
}

struct Sample {
  Value value;
  std::string text;  // the storage of a text value
};

Sample SampleFrom(FuzzedDataProvider& data) {
  Sample sample;
  switch (data.ConsumeIntegralInRange(0, 10)) {
    case 0:
      sample.value = EmptyValue{};
      break;
    case 1:
      sample.value = NullValue{};
      break;
    case 2:
      sample.value = data.ConsumeBool();
      break;
    case 3:
      sample.value = data.ConsumeIntegral<std::int16_t>();
      break;
    case 4:
      sample.value = data.ConsumeIntegral<std::int32_t>();
      break;
    case 5:
      sample.value = data.ConsumeIntegral<std::int64_t>();
      break;
    case 6:
      sample.value = std::bit_cast<float>(data.ConsumeIntegral<std::uint32_t>());
      break;
    case 7:
      sample.value = std::bit_cast<double>(data.ConsumeIntegral<std::uint64_t>());
      break;
    case 8:
      sample.value = TimeFrom(data);
      break;
    case 9:
      sample.value = ErrorValue{data.ConsumeIntegral<std::int32_t>()};
      break;
    default:
      sample.text = LineText(data, 48);
      sample.value = std::string_view(sample.text);
  }
  return sample;
}

// The stored value of a field for a tag type, or nullopt when it is refused.
std::optional<StoredValue> Converted(const FieldValue& value, ValueType type) {
  std::optional<StoredValue> stored;
  fuzz::ErrorOf([&] { stored = ConvertValue(value, type); });
  return stored;
}

// The field a value must read back as, checked kind by kind.
void CheckValueReadBack(const Value& written, const FieldValue& read, const std::string& where) {
  using Kind = FieldValue::Kind;
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, EmptyValue>) {
          QUORVEL_FUZZ_CHECK(read.kind == Kind::kEmpty, "an empty value: " + where);
        } else if constexpr (std::is_same_v<T, NullValue>) {
          QUORVEL_FUZZ_CHECK(read.kind == Kind::kNull, "a null value: " + where);
        } else if constexpr (std::is_same_v<T, bool>) {
          QUORVEL_FUZZ_CHECK(read.kind == Kind::kBool && read.boolean == v, "a bool: " + where);
        } else if constexpr (std::is_integral_v<T>) {
          QUORVEL_FUZZ_CHECK(read.kind == Kind::kNumber &&
                                 Converted(read, ValueType::kInt64) == StoredValue(std::int64_t{v}),
                             "an integer: " + where);
        } else if constexpr (std::is_floating_point_v<T>) {
          QUORVEL_FUZZ_CHECK(read.kind == Kind::kNumber, "a real: " + where);
          if (std::isnan(v)) return;  // not storable; the import refuses it
          const ValueType type = std::is_same_v<T, float> ? ValueType::kFloat : ValueType::kDouble;
          const std::optional<StoredValue> stored = Converted(read, type);
          QUORVEL_FUZZ_CHECK(stored && std::holds_alternative<double>(*stored) &&
                                 static_cast<T>(std::get<double>(*stored)) == v,
                             "a real does not read back to itself: " + where);
        } else if constexpr (std::is_same_v<T, std::string_view>) {
          QUORVEL_FUZZ_CHECK(read.kind == Kind::kText && read.text == v, "a text: " + where);
        } else if constexpr (std::is_same_v<T, Timestamp>) {
          QUORVEL_FUZZ_CHECK(read.kind == Kind::kDateTime && read.time_us == WrittenShown(v),
                             "a date-time: " + where);
        } else if constexpr (std::is_same_v<T, ErrorValue>) {
          QUORVEL_FUZZ_CHECK(
              read.kind == Kind::kError && read.text == "#ERROR " + std::to_string(v.number) + "#",
              "an error value: " + where);
        }
      },
      written);
}

// The sample line of an export file holding one sample, as the exporter
// writes it; its header must be read as an export file's.
std::string ExportedLine(std::string_view tag, Timestamp time, const Value& value,
                         const Value& quality) {
  FakeEnv env;
  std::unique_ptr<ExportFile> file = ExportFile::Create(env, "", tag);
  file->WriteSample(time, value, quality);
  file->Complete();
  const std::string content = env.FileContent(file->final_path());
  const std::size_t header_end = content.find("\r\n");
  const std::string_view header = std::string_view(content).substr(0, header_end);
  QUORVEL_FUZZ_CHECK(ParseImportHeader(header).form == ImportForm::kExport,
                     "the export header is not read as one: " + Printable(header));
  QUORVEL_FUZZ_CHECK(
      content.ends_with("\r\n") && content.find("\r\n", header_end + 2) == content.size() - 2,
      "one sample is not one line: " + Printable(content));
  return content.substr(header_end + 2, content.size() - header_end - 4);
}

void CheckExportFileReadBack(FuzzedDataProvider& data) {
  std::string tag = LineText(data, 32);
  // The export file is named after the tag, and no path holds a NUL byte
  // (the host's Env refuses one, and so does the fake).
  std::erase(tag, '\0');
  const Timestamp time = TimeFrom(data);
  const Sample sample = SampleFrom(data);
  const bool text_quality = data.ConsumeBool();
  const std::int64_t quality_number = data.ConsumeIntegral<std::int64_t>();
  std::string quality_text = LineText(data, 24);
  // The import finds a text quality by its opening `,"` from the end.
  if (quality_text.find(",\"") != std::string::npos) quality_text.clear();
  const Value quality =
      text_quality ? Value(std::string_view(quality_text)) : Value(quality_number);
  const int bias = data.ConsumeIntegralInRange(-24 * 60, 24 * 60);

  const std::string line = ExportedLine(tag, time, sample.value, quality);
  const std::string where = "the line " + Printable(line);
  ImportLine read;
  const std::optional<Error> error = fuzz::ErrorOf([&] { read = ParseExportLine(line); });
  if (tag.find("\",\"") != std::string::npos && (error || read.tag != tag)) {
    // A tag holding `","` and then what reads as a time stamp ends there:
    // the import takes the first such place as the end of the name, and the
    // rest of the line may then not read as value and quality.
    QUORVEL_FUZZ_CHECK(
        error || (tag.starts_with(read.tag) && tag.compare(read.tag.size(), 3, "\",\"") == 0),
        "a tag holding \",\" reads back as " + Printable(read.tag) + ": " + where);
    return;
  }
  QUORVEL_FUZZ_CHECK(!error, where + " fails: " + (error ? error->description() : ""));
  QUORVEL_FUZZ_CHECK(read.tag == tag,
                     "the tag reads back as " + Printable(read.tag) + ": " + where);
  QUORVEL_FUZZ_CHECK(read.time_us == WrittenShown(time), "the time: " + where);
  // Without daylight saving every shown time has one instant: UTC = shown + bias.
  FakeEnv zone;
  ShownTimeConverter converter(zone, bias, false);
  const ShownInstants instants = converter.Instants(read.time_us);
  QUORVEL_FUZZ_CHECK(
      instants.count == 1 && instants.first_us == read.time_us + bias * kMicrosPerMinute,
      "the bias does not move the time by its minutes: " + where);
  CheckValueReadBack(sample.value, read.value, where);
  const StoredQuality expected_quality =
      text_quality ? StoredQuality(std::string_view(quality_text)) : StoredQuality(quality_number);
  QUORVEL_FUZZ_CHECK(read.quality == expected_quality, "the quality: " + where);
}

}  // namespace
}  // namespace quorvel

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(bytes), size);
  for (const char delimiter : {',', ';', '\t'}) {
    quorvel::fuzz::ErrorOf([&] { quorvel::ParseImportHeader(line, delimiter); });
    quorvel::CheckPlainLine(line, true, delimiter);
    quorvel::CheckPlainLine(line, false, delimiter);
  }
  quorvel::CheckExportLine(line);
  FuzzedDataProvider data(bytes, size);
  quorvel::CheckExportFileReadBack(data);
  return 0;
}
