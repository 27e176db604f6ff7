// The parameter-file reader on arbitrary file contents, read from an
// in-memory file system: the tags it gives against the element scanner's
// groups and parameters, and what a failure leaves behind.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "src/platform/testing/fake_env.h"
#include "src/taglist/element_scanner.h"
#include "src/taglist/parameter_file.h"
#include "src/taglist/tag_list.h"

namespace quorvel {
namespace {

using fuzz::Printable;

constexpr const char* kPath = "/work/tags.xml";

// The tags of the file: every stringValue of every parameter of every
// group, or nullopt when a group or a group's parameter list is missing.
std::optional<std::vector<std::string_view>> ExpectedTags(std::string_view text) {
  const std::vector<std::string_view> groups = GetXmlElements(text, "group");
  if (groups.empty()) return std::nullopt;
  std::vector<std::string_view> tags;
  for (const std::string_view group : groups) {
    const std::vector<std::string_view> parameters = GetXmlElements(group, "parameter");
    if (parameters.empty()) return std::nullopt;
    for (const std::string_view parameter : parameters) {
      std::size_t end = 0;
      tags.push_back(GetXmlElement(parameter, "stringValue", 0, end));
    }
  }
  return tags;
}

std::size_t Occurrences(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos;
       at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

void CheckFile(std::string_view text) {
  FakeEnv env;
  env.AddFile(kPath, std::string(text));
  TagList tags;
  tags.Append("left alone");
  std::string error_text = "stale";
  bool ok = false;
  fuzz::ErrorOf([&] { ok = ReadTagsFromPiParameterFile(env, kPath, tags, error_text); });
  QUORVEL_FUZZ_CHECK(error_text.empty(), "a readable file gave the read error " +
                                             Printable(error_text) + " for " + Printable(text));
  const std::optional<std::vector<std::string_view>> expected = ExpectedTags(text);
  const std::string where = Printable(text);
  if (!ok) {
    QUORVEL_FUZZ_CHECK(!expected, "refused although every group has parameters: " + where);
    QUORVEL_FUZZ_CHECK(tags.count() == 1 && tags.Name(1) == "left alone",
                       "a refused file changed the tag list: " + where);
    return;
  }
  QUORVEL_FUZZ_CHECK(expected, "accepted although a group has no parameters: " + where);
  QUORVEL_FUZZ_CHECK(static_cast<std::size_t>(tags.count()) == expected->size(),
                     std::to_string(tags.count()) + " tags instead of " +
                         std::to_string(expected->size()) + ": " + where);
  QUORVEL_FUZZ_CHECK(expected->size() <= Occurrences(text, "<parameter"),
                     "more tags than parameter start tags: " + where);
  for (std::int32_t i = 1; i <= tags.count(); ++i) {
    const std::string_view name = tags.Name(i);
    QUORVEL_FUZZ_CHECK(name == (*expected)[static_cast<std::size_t>(i - 1)],
                       "tag " + std::to_string(i) + " is " + Printable(name) + " instead of " +
                           Printable((*expected)[static_cast<std::size_t>(i - 1)]) + ": " + where);
    QUORVEL_FUZZ_CHECK(text.find(name) != std::string_view::npos &&
                           name.find("</stringValue>") == std::string_view::npos,
                       "tag " + std::to_string(i) + " " + Printable(name) +
                           " is not the text of one stringValue: " + where);
  }
}

// A file that cannot be read is reported with its path and the reason, and
// the list is left as it was.
void CheckMissingFile() {
  FakeEnv env;
  TagList tags;
  std::string error_text;
  const bool ok = ReadTagsFromPiParameterFile(env, "/work/missing.xml", tags, error_text);
  QUORVEL_FUZZ_CHECK(
      !ok && tags.count() == 0 && error_text.starts_with("Error readFile /work/missing.xml: ") &&
          error_text.size() > std::string_view("Error readFile /work/missing.xml: ").size(),
      "a missing file gave " + Printable(error_text));
}

}  // namespace
}  // namespace quorvel

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  quorvel::CheckFile(std::string_view(reinterpret_cast<const char*>(bytes), size));
  if (size == 0) quorvel::CheckMissingFile();
  return 0;
}
