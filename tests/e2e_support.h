#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/log_lines.h"

namespace quorvel::e2e {

// A temporary directory removed with everything in it at the end of a test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

struct ProgramResult {
  int exit_status = -1;  // -1: killed by a signal
  int signal = 0;
  std::string standard_output;
  std::string standard_error;
};

// Runs a program in `directory` with the given arguments (argv[0] first) and
// standard input, and waits for it.
ProgramResult RunProgram(const std::vector<std::string>& argv, const std::string& directory,
                         const std::string& standard_input = "");

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);
// Names of the entries of a directory, sorted.
std::vector<std::string> ListDirectory(const std::string& path);
using test_support::SplitLines;
using test_support::StripLogLine;
// The log file's lines, stripped (see support/log_lines.h); durations in the
// per-tag line become "<s>".
std::vector<std::string> StrippedLog(const std::string& log_path);

// Builds archive files for the tests with plain SQLite.
class ArchiveBuilder {
 public:
  explicit ArchiveBuilder(const std::string& path);
  ~ArchiveBuilder();
  ArchiveBuilder(const ArchiveBuilder&) = delete;
  ArchiveBuilder& operator=(const ArchiveBuilder&) = delete;

  // Returns the tag's id.
  std::int64_t AddTag(const std::string& name, const std::string& value_type);
  // `time` is UTC "yyyy-mm-dd hh:mm:ss[.ffffff]"; the value is bound by its
  // C++ type: use the overloads.
  void AddSample(std::int64_t tag, const std::string& time, double value,
                 const std::string& quality = "Good NonSpecific");
  void AddIntegerSample(std::int64_t tag, const std::string& time, std::int64_t value);
  void AddTextSample(std::int64_t tag, const std::string& time, const std::string& value);
  void AddNullSample(std::int64_t tag, const std::string& time);
  void AddLogin(const std::string& name, const std::string& password);
  void Execute(const std::string& sql);
  void Close();

 private:
  sqlite3* db_ = nullptr;
};

// UTC microseconds since 1970 of "yyyy-mm-dd hh:mm:ss[.ffffff]".
std::int64_t UtcMicros(const std::string& text);

}  // namespace quorvel::e2e
