#include "src/settings/paths.h"

#include "src/text/blanks.h"

namespace quorvel {

bool FileExists(Env& env, std::string_view path) noexcept {
  try {
    const std::string_view trimmed = TrimBlanks(path);
    if (trimmed.empty()) return false;
    return env.PathExists(std::string(trimmed));
  } catch (...) {
    // The test only answers yes or no; a path the system cannot even look
    // at does not exist.
    return false;
  }
}

void MakePathAbsolute(std::string& path, std::string_view current_directory, char separator) {
  const bool windows = separator == '\\';
  if (path.empty() || path.find('/') != std::string::npos ||
      (windows && path.find_first_of("\\:") != std::string::npos)) {
    return;
  }
  path.insert(0, std::string(current_directory) + separator);
}

std::string FullPathLookedAt(std::string_view path, std::string_view current_directory,
                             char separator) {
  const std::string_view trimmed = TrimBlanks(path);
  const bool windows = separator == '\\';
  const bool absolute =
      trimmed.starts_with('/') ||
      (windows && (trimmed.starts_with('\\') || (trimmed.size() >= 2 && trimmed[1] == ':')));
  if (absolute) return std::string(trimmed);
  return std::string(current_directory) + separator + std::string(trimmed);
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  std::string joined;
  joined.reserve(dir.size() + 1 + name.size());
  joined.append(dir).append("/").append(name);
  return joined;
}

}  // namespace quorvel
