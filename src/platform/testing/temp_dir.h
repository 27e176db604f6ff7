#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvel::test_support {

// Files for tests: a temporary directory of a test's own and plain reads
// and writes of whole files. Every failure throws std::runtime_error.

// A new empty directory under the system's temporary directory, removed
// with everything in it when the object goes (also what a test left without
// write permission).
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name.
  std::string operator/(std::string_view name) const;

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);
// Creates or replaces the file.
void WriteFile(const std::string& path, std::string_view content);
// Names of the entries of a directory, sorted.
std::vector<std::string> ListDirectory(const std::string& path);

}  // namespace quorvel::test_support
