#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "src/platform/env.h"

namespace quorvel {

// An in-memory Env for tests. Paths are plain strings compared byte for
// byte after a relative path is put below the current directory (a leading
// "./" is dropped); a path's directory is the text before its last '/', and
// "" and "/" always exist. Chosen calls can be made to fail to reach the error paths
// ("disk full", "cannot create", "close failed"), and every call that
// changes the file system is recorded. Like the real one, it may be called
// from two threads at once (export files are completed on a worker thread).
class FakeEnv : public Env {
 public:
  FakeEnv();
  ~FakeEnv() override;

  // --- Set up --------------------------------------------------------------
  void SetNow(const CivilTime& now) {
    const Lock lock(mutex_);
    now_ = now;
  }
  // Moves the wall clock on by whole seconds on every LocalNow call.
  void SetClockStep(int seconds) {
    const Lock lock(mutex_);
    clock_step_seconds_ = seconds;
  }
  void SetMonotonicStep(double seconds) {
    const Lock lock(mutex_);
    monotonic_step_ = seconds;
  }
  void SetDaylightSaving(std::function<bool(std::int64_t)> rule) {
    const Lock lock(mutex_);
    dst_ = std::move(rule);
  }
  void SetUsableProcessors(int count) {
    const Lock lock(mutex_);
    usable_processors_ = count;
  }
  int UsableProcessors() override {
    const Lock lock(mutex_);
    return usable_processors_;
  }
  void SetProgramBaseName(std::string name) {
    const Lock lock(mutex_);
    base_name_ = std::move(name);
  }
  void SetCurrentDirectory(std::string path) {
    const Lock lock(mutex_);
    current_directory_ = std::move(path);
  }
  void SetHostNames(std::function<HostNameAnswer(const std::string&)> rule) {
    const Lock lock(mutex_);
    host_names_ = std::move(rule);
  }
  void AddDirectory(const std::string& path) {
    const Lock lock(mutex_);
    directories_.insert(path);
  }
  void AddFile(const std::string& path, std::string content) {
    const Lock lock(mutex_);
    files_[path] = std::move(content);
  }
  // A special file (a FIFO, a device): it exists, ReadRegularFile refuses
  // it by its kind, and ReadFile fails as if it waited for ever.
  void AddSpecialFile(const std::string& path, FileKind kind) {
    const Lock lock(mutex_);
    special_files_[path] = kind;
  }
  // The mode FileMode gives for a path (by default 0600 for a file, 0755
  // for a directory).
  void SetFileMode(const std::string& path, unsigned mode) {
    const Lock lock(mutex_);
    modes_[path] = mode;
  }
  // Makes ModesGuardFiles false, as on Windows.
  void SetModesUnguarded() { modes_guard_files_ = false; }
  bool ModesGuardFiles() override { return modes_guard_files_; }
  // Gives the fake an ANSI code page, as a Windows host has: 1252 (Western
  // European, the code page Windows-1252 editors save in) is the one it
  // converts. Without it the fake is a POSIX host, whose text is UTF-8.
  void SetAnsiCodePage1252() {
    const Lock lock(mutex_);
    ansi_1252_ = true;
  }
  // Makes reading `path` fail with `reason`.
  void FailRead(const std::string& path, std::string reason) {
    const Lock lock(mutex_);
    read_failures_[path] = std::move(reason);
  }

  // Makes writes to `path` fail with `reason` once `limit` bytes of it have
  // been handed to the system (the bytes before the limit are kept).
  void FailWritesAfter(const std::string& path, std::size_t limit, std::string reason);
  // Makes creating `path` fail with `reason`.
  void FailCreate(const std::string& path, std::string reason);
  // Makes closing (and syncing) `path` fail with `reason`.
  void FailClose(const std::string& path, std::string reason);
  // Makes renaming `from` (either way) fail with `reason`.
  void FailRename(const std::string& from, std::string reason);

  // --- Inspection ------------------------------------------------------------
  bool HasFile(const std::string& path) const {
    const Lock lock(mutex_);
    return files_.count(path) != 0;
  }
  bool HasDirectory(const std::string& path) const {
    const Lock lock(mutex_);
    return directories_.count(path) != 0;
  }
  // What was written to standard output (OpenStandardOutput), which the
  // fake keeps as the file kStandardOutputPath.
  static constexpr const char* kStandardOutputPath = "/dev/stdout";
  std::string StandardOutput() const { return FileContent(kStandardOutputPath); }
  // The content of a file as written so far (flushed or not).
  std::string FileContent(const std::string& path) const;
  // Whether the file was synced after its last write.
  bool IsSynced(const std::string& path) const {
    const Lock lock(mutex_);
    return synced_.count(path) != 0;
  }
  // Paths of files below a directory (direct children), sorted.
  std::vector<std::string> FilesIn(const std::string& directory) const;
  // "create PATH", "mkdir PATH", "rename FROM TO" (either kind), "remove
  // PATH", in call order.
  std::vector<std::string> operations() const {
    const Lock lock(mutex_);
    return operations_;
  }

  // --- Env -------------------------------------------------------------------
  CivilTime LocalNow() override;
  double MonotonicSeconds() override;
  bool IsDaylightSavingTime(std::int64_t utc_seconds) override;
  std::string FormatLocaleDateTime(const CivilTime& value) override;
  std::unique_ptr<WritableFile> OpenStandardOutput() override;
  std::string ProgramBaseName() override {
    const Lock lock(mutex_);
    return base_name_;
  }
  std::string CurrentDirectory() override {
    const Lock lock(mutex_);
    return current_directory_;
  }
  bool PathExists(const std::string& path) override;
  std::optional<unsigned> FileMode(const std::string& path) override;
  void CreateDirectory(const std::string& path) override;
  std::string ReadFile(const std::string& path) override;
  FileKind KindOf(const std::string& path) override;
  std::string ReadRegularFile(const std::string& path, std::uint64_t max_bytes) override;
  std::unique_ptr<WritableFile> CreateFile(const std::string& path, CreateMode mode) override;
  void RenameNoReplace(const std::string& from, const std::string& to) override;
  void RenameReplacing(const std::string& from, const std::string& to) override;
  void RemoveFile(const std::string& path) override;
  // By the rule SetHostNames gives; every name is found without one.
  HostNameAnswer LookUpHostName(const std::string& name) override;
  std::optional<unsigned> AnsiCodePage() override;
  std::string Utf8FromAnsi(std::string_view text) override;
  std::optional<std::string> AnsiFromUtf8(std::string_view text) override;

 private:
  class File;
  friend class File;
  // Recursive: public calls are made from inside others.
  using Lock = std::lock_guard<std::recursive_mutex>;
  struct Fault {
    std::size_t write_limit = static_cast<std::size_t>(-1);
    std::string write_reason;
    std::string create_reason;
    std::string close_reason;
    std::string rename_reason;
  };

  std::string Resolve(const std::string& path) const;
  bool DirectoryExists(const std::string& path) const;
  const Fault* FaultFor(const std::string& path) const;
  // What both renames check first of the resolved paths (no NUL, the
  // operation logged, a rename fault of `from`, `from` there), throwing
  // as the host does; `from`'s entry.
  std::map<std::string, std::string>::iterator FileToRename(const std::string& from,
                                                            const std::string& to);
  // Moves the file of `found` (at `from`) to `to`, its sync with it.
  void MoveFile(std::map<std::string, std::string>::iterator found, const std::string& from,
                const std::string& to);

  CivilTime now_{2018, 2, 16, 12, 48, 48, 0};
  int clock_step_seconds_ = 0;
  double monotonic_ = 100.0;
  double monotonic_step_ = 0.25;
  std::function<bool(std::int64_t)> dst_;
  std::function<HostNameAnswer(const std::string&)> host_names_;
  std::string base_name_ = "quorvel";
  int usable_processors_ = 0;
  std::string current_directory_ = "/work";
  std::map<std::string, std::string> files_;
  std::set<std::string> directories_;
  std::map<std::string, unsigned> modes_;
  bool modes_guard_files_ = true;
  std::map<std::string, FileKind> special_files_;
  std::map<std::string, std::string> read_failures_;
  std::set<std::string> synced_;
  std::map<std::string, Fault> faults_;
  std::vector<std::string> operations_;
  bool ansi_1252_ = false;
  mutable std::recursive_mutex mutex_;
};

}  // namespace quorvel
