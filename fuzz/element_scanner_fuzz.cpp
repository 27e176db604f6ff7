// The element scanner on arbitrary texts against a plain search written
// from its contract. The first line of the input is the element name (up
// to 16 bytes; "a" otherwise), the rest is the text searched.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "src/taglist/element_scanner.h"

namespace quorvel {
namespace {

using fuzz::Printable;

constexpr std::size_t kNotFound = std::string_view::npos;
constexpr std::size_t kMaxNameLength = 16;

struct Found {
  std::size_t content_start;
  std::size_t end_position;
};

// Every search starts afresh from `start`, without remembering earlier
// answers.
std::optional<Found> FindElement(std::string_view text, const std::string& name,
                                 std::size_t start) {
  if (start > text.size()) return std::nullopt;
  const std::string plain = "<" + name + ">";
  const std::string attributes = "<" + name + " ";
  std::string end_text = "</" + name + ">";
  std::size_t content_start = 0;
  if (const std::size_t at = text.find(plain, start); at != kNotFound) {
    content_start = at + plain.size();
  } else if (const std::size_t open = text.find(attributes, start); open != kNotFound) {
    content_start = open + attributes.size();
    const std::size_t slash = text.find("/>", content_start);
    const std::size_t bracket = text.find('>', content_start);
    if (slash != kNotFound && (bracket == kNotFound || bracket >= slash)) end_text = "/>";
  } else {
    return std::nullopt;
  }
  const std::size_t end = text.find(end_text, content_start);
  if (end == kNotFound) return std::nullopt;
  return Found{content_start, end};
}

bool Inside(std::string_view part, std::string_view text) {
  return part.data() >= text.data() && part.data() + part.size() <= text.data() + text.size();
}

void CheckSingleSearches(std::string_view text, const std::string& name) {
  // Starts at, around and past every place an element could begin or end.
  std::vector<std::size_t> starts = {0, text.size(), text.size() + 1};
  for (std::size_t at = text.find('<'); at != kNotFound && starts.size() < 64;
       at = text.find('<', at + 1)) {
    starts.push_back(at);
    starts.push_back(at + 1);
  }
  for (const std::size_t start : starts) {
    constexpr std::size_t kUntouched = 0xBAD;
    std::size_t end_position = kUntouched;
    const std::string_view content = GetXmlElement(text, name, start, end_position);
    const std::optional<Found> expected = FindElement(text, name, start);
    const std::string where = "name " + Printable(name) + " from " + std::to_string(start) +
                              " in " + Printable(text) + " gave " + Printable(content) +
                              " ending at " + std::to_string(end_position);
    if (!expected) {
      QUORVEL_FUZZ_CHECK(content.empty() && end_position == kUntouched,
                         "no element, yet content or an end position: " + where);
      continue;
    }
    QUORVEL_FUZZ_CHECK(
        end_position == expected->end_position,
        "expected the end at " + std::to_string(expected->end_position) + ": " + where);
    QUORVEL_FUZZ_CHECK(Inside(content, text) &&
                           content.data() == text.data() + expected->content_start &&
                           content.size() == expected->end_position - expected->content_start,
                       "the content is not the text between start and end text: " + where);
  }
}

void CheckCollection(std::string_view text, const std::string& name) {
  const std::vector<std::string_view> contents = GetXmlElements(text, name);
  std::vector<std::string_view> expected;
  std::size_t position = 0;
  for (std::optional<Found> found; (found = FindElement(text, name, position));) {
    if (found->end_position == found->content_start) break;  // empty content ends the list
    expected.push_back(
        text.substr(found->content_start, found->end_position - found->content_start));
    position = found->end_position;
  }
  const std::string where = "name " + Printable(name) + " in " + Printable(text);
  QUORVEL_FUZZ_CHECK(contents.size() == expected.size(),
                     std::to_string(contents.size()) + " elements instead of " +
                         std::to_string(expected.size()) + ": " + where);
  for (std::size_t i = 0; i < contents.size(); ++i) {
    QUORVEL_FUZZ_CHECK(!contents[i].empty() && Inside(contents[i], text) &&
                           contents[i].data() == expected[i].data() &&
                           contents[i].size() == expected[i].size(),
                       "element " + std::to_string(i) + " is " + Printable(contents[i]) +
                           " instead of " + Printable(expected[i]) + ": " + where);
    QUORVEL_FUZZ_CHECK(i == 0 || contents[i].data() > contents[i - 1].data(),
                       "element " + std::to_string(i) + " is not after the one before: " + where);
  }
}

}  // namespace
}  // namespace quorvel

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(bytes), size);
  std::string name = "a";
  const std::size_t line_end = text.find('\n');
  if (line_end != std::string_view::npos && line_end <= quorvel::kMaxNameLength) {
    name = std::string(text.substr(0, line_end));
    text.remove_prefix(line_end + 1);
  }
  quorvel::CheckSingleSearches(text, name);
  quorvel::CheckCollection(text, name);
  // The names the parameter file is read with, on the same text.
  for (const char* fixed : {"group", "parameter", "stringValue"}) {
    quorvel::CheckCollection(text, fixed);
  }
  return 0;
}
