// The source description's reader on arbitrary file texts: it gives a
// description whose every named key was on a line of the text and whose
// layout has what it needs, or one Error that starts with "source FILE" and
// keeps to one line. And the zone reader on arbitrary TZif bytes: it refuses
// them or gives rules by which a local time reads back as an instant within
// the largest change of offset of the one it was shown for.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "src/historian/tables/source_description.h"
#include "src/historian/tables/zone_rules.h"

namespace quorvel {
namespace {

using fuzz::Printable;

int LineCount(std::string_view text) {
  int lines = 1;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) {
      ++lines;
    }
  }
  return lines;
}

void CheckName(const tables::DescribedName& name, int lines, const char* key) {
  if (!name.given()) return;
  QUORVEL_FUZZ_CHECK(name.line >= 1 && name.line <= lines && !name.name.empty(),
                     std::string(key) + " at line " + std::to_string(name.line) + " of " +
                         std::to_string(lines) + ": " + Printable(name.name));
}

void CheckDescription(std::string_view text) {
  std::optional<tables::SourceDescription> read;
  const std::optional<Error> error =
      fuzz::ErrorOf([&] { read = tables::ParseSourceDescription("s.ini", std::string(text)); });
  if (error) {
    const std::string message = error->description();
    QUORVEL_FUZZ_CHECK(message.starts_with("source s.ini"), Printable(message));
    QUORVEL_FUZZ_CHECK(message.find_first_of("\r\n") == std::string::npos, Printable(message));
    return;
  }
  const int lines = LineCount(text);
  const tables::SourceDescription& d = *read;
  for (const auto& [name, key] : {std::pair{&d.tag, "tag"},
                                  {&d.time, "time"},
                                  {&d.value, "value"},
                                  {&d.quality, "quality"},
                                  {&d.time_zone, "time zone"},
                                  {&d.quality_suffix, "suffix"}}) {
    CheckName(*name, lines, key);
  }
  if (d.layout != tables::SourceLayout::kTagHistory) {
    QUORVEL_FUZZ_CHECK(!d.samples.table.empty() && d.time.given(), "no table or time");
  }
  if (d.layout == tables::SourceLayout::kRows) {
    QUORVEL_FUZZ_CHECK(d.tag.given() && d.value.given(), "rows without tag or value");
  }
}

void CheckZone(std::string_view bytes) {
  const std::optional<tables::ZoneRules> rules = tables::ZoneRules::FromTzif(bytes);
  if (!rules) return;
  for (std::int64_t utc = -(std::int64_t{1} << 50); utc < (std::int64_t{1} << 50);
       utc += std::int64_t{1} << 44) {
    const std::int64_t local = rules->LocalFromUtc(utc);
    // A local time read back lands within the largest change of it.
    const std::int64_t back = rules->UtcFromLocal(local);
    QUORVEL_FUZZ_CHECK(back - utc <= rules->max_step_us() && utc - back <= rules->max_step_us(),
                       "local " + std::to_string(local) + " of " + std::to_string(utc) +
                           " reads back as " + std::to_string(back));
  }
}

}  // namespace
}  // namespace quorvel

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(bytes), size);
  quorvel::CheckDescription(text);
  quorvel::CheckZone(text);
  return 0;
}
