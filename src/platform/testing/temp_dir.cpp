#include "src/platform/testing/temp_dir.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace quorvel::test_support {

namespace {

// A path's text in UTF-8, as the program takes paths on every host.
std::string Utf8Path(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// A UTF-8 path's text as a path (on Windows a narrow path would be read in
// the ANSI code page).
std::filesystem::path PathOf(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace

// A directory of a random name that did not exist (create_directory says
// whether it made it), as mkdtemp makes one, on every host.
TempDir::TempDir() {
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path candidate =
        base / ("quorvel-test-" + std::to_string(random() % 1'000'000'000'000ULL));
    std::error_code error;
    if (std::filesystem::create_directory(candidate, error)) {
      path_ = Utf8Path(candidate);
      return;
    }
    if (error) {
      throw std::runtime_error("cannot create a temporary directory in " + Utf8Path(base) + ": " +
                               error.message());
    }
  }
  throw std::runtime_error("cannot create a temporary directory in " + Utf8Path(base));
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::permissions(PathOf(path_), std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  // The iterator's own increment would throw on an entry it cannot read.
  for (std::filesystem::recursive_directory_iterator entry(PathOf(path_), ignored), end;
       !ignored && entry != end; entry.increment(ignored)) {
    std::filesystem::permissions(entry->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
  }
  ignored.clear();
  std::filesystem::remove_all(PathOf(path_), ignored);
}

std::string TempDir::operator/(std::string_view name) const {
  std::string path = path_;
  path += '/';
  path += name;
  return path;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(PathOf(path), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void WriteFile(const std::string& path, std::string_view content) {
  std::ofstream out(PathOf(path), std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

std::vector<std::string> ListDirectory(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(PathOf(path))) {
    names.push_back(Utf8Path(entry.path().filename()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace quorvel::test_support
