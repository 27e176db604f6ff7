#include "src/taglist/parameter_file.h"

#include <exception>
#include <optional>
#include <string_view>

#include "src/platform/error.h"
#include "src/taglist/element_scanner.h"
#include "src/text/file_text.h"

namespace quorvel {
namespace {

// The tags of a parameter file's text, or nothing when a group or a
// parameter list is missing.
std::optional<TagList> TagsFromParameterText(std::string_view text) {
  const std::vector<std::string_view> groups = GetXmlElements(text, "group");
  if (groups.empty()) return std::nullopt;
  TagList tags;
  for (const std::string_view group : groups) {
    const std::vector<std::string_view> parameters = GetXmlElements(group, "parameter");
    if (parameters.empty()) return std::nullopt;
    for (const std::string_view parameter : parameters) {
      std::size_t unused_end = 0;
      tags.Append(std::string(GetXmlElement(parameter, "stringValue", 0, unused_end)));
    }
  }
  return tags;
}

}  // namespace

bool readFile(Env& env, const std::string& path, std::string& error_text, std::string& content) {
  std::string reason;
  try {
    content = TextOfFile(env, env.ReadRegularFile(path, kMaxParameterFileBytes));
    return true;
  } catch (const FileRefused& error) {
    reason = error.reason() + "; a parameter file is a text file of at most " +
             ByteSizeText(kMaxParameterFileBytes);
  } catch (const SystemError& error) {
    reason = error.reason();
  } catch (const std::exception& error) {
    // Not an OS failure (for example a file too large to hold in memory);
    // its own description is the reason.
    reason = error.what();
  }
  error_text = "Error readFile " + path + ": " + reason;
  return false;
}

bool ReadTagsFromPiParameterFile(Env& env, const std::string& path, TagList& tags,
                                 std::string& read_error_text) {
  read_error_text.clear();
  std::string content;
  if (!readFile(env, path, read_error_text, content)) return false;
  try {
    std::optional<TagList> read = TagsFromParameterText(content);
    if (!read) return false;
    tags = std::move(*read);
    return true;
  } catch (const std::exception&) {
    // Whatever goes wrong while taking the tags apart (memory, a list
    // beyond the largest tag count) counts as a malformed file, which the
    // caller reports with its own line.
    return false;
  }
}

}  // namespace quorvel
