/*
 * Gathers small appends in one buffer and passes large ones straight on; both paths end in
 * WriteToSystem followed by AfterWrite, and an open file is required except by Close.
 */
#include "src/platform/buffered_file.h"

#include <utility>

#include "src/platform/error.h"

namespace quorvel {

BufferedWritableFile::BufferedWritableFile(std::string path) : path_(std::move(path)) {
  buffer_.reserve(kBufferSize);
}

void BufferedWritableFile::CheckOpen() const {
  if (!IsOpen()) throw Error("cannot write " + QuotedPath(path_) + ": the file is closed");
}

void BufferedWritableFile::Append(std::string_view data) {
  CheckOpen();
  if (data.size() >= kDirectWriteSize) {
    // Bytes gathered earlier go out first, or the large piece would land in the file ahead of
    // them.
    Flush();
    WriteToSystem(data);
    AfterWrite();
    return;
  }
  if (buffer_.size() + data.size() > kBufferSize) Flush();
  buffer_.append(data);
}

void BufferedWritableFile::Flush() {
  CheckOpen();
  WriteToSystem(buffer_);
  buffer_.clear();
  AfterWrite();
}

void BufferedWritableFile::Sync() {
  Flush();
  SyncToDisk();
}

void BufferedWritableFile::Close() {
  if (!IsOpen()) return;
  try {
    Flush();
  } catch (...) {
    CloseQuietly();
    throw;
  }
  CloseChecked();
}

}  // namespace quorvel
