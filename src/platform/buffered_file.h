#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "src/platform/env.h"

namespace quorvel {

// The buffering every host's WritableFile shares: small appends gather in a
// buffer, so that a row-by-row writer costs one system call per buffer; a
// large piece goes to the system as it is (copying it into the buffer first
// would only move the bytes twice: the export hands over its lines in
// chunks of 64 KiB). A host's file supplies the calls below.
class BufferedWritableFile : public WritableFile {
 public:
  explicit BufferedWritableFile(std::string path);

  void Append(std::string_view data) final;
  void Flush() final;
  void Sync() final;
  void Close() final;

 protected:
  const std::string& path() const { return path_; }

  virtual bool IsOpen() const = 0;
  // Hands all of `data` to the system; throws Error naming the file.
  virtual void WriteToSystem(std::string_view data) = 0;
  // Waits until what was handed over is on stable storage; throws Error.
  virtual void SyncToDisk() = 0;
  // Closes the file, reporting a failing close; throws Error.
  virtual void CloseChecked() = 0;
  // Closes the file after a failure, whose error is the one reported.
  virtual void CloseQuietly() noexcept = 0;
  // Called after each hand-over (the POSIX file starts the write-back).
  virtual void AfterWrite() {}

 private:
  static constexpr std::size_t kBufferSize = 256 * 1024;
  static constexpr std::size_t kDirectWriteSize = 32 * 1024;

  void CheckOpen() const;

  std::string path_;
  std::string buffer_;
};

}  // namespace quorvel
