/*
 * Builds the wording that file-reading errors share: a kind or a size limit becomes words, and the
 * two throwing functions put them after the quoted path.
 */
#include "src/platform/env.h"

namespace quorvel {

std::string_view FileKindName(FileKind kind) {
  switch (kind) {
    case FileKind::kNone:
      return "nothing";
    case FileKind::kRegular:
      return "a regular file";
    case FileKind::kDirectory:
      return "a directory";
    case FileKind::kFifo:
      return "a FIFO (named pipe)";
    case FileKind::kCharacterDevice:
      return "a character device";
    case FileKind::kBlockDevice:
      return "a block device";
    case FileKind::kSocket:
      return "a socket";
    case FileKind::kOtherSpecial:
      return "a special file";
  }
  return "a special file";
}

std::string ByteSizeText(std::uint64_t bytes) {
  constexpr std::uint64_t kMebibyte = 1024 * 1024;
  // Only whole mebibytes are shortened, so no limit is rounded: 1572864 (one and a half) stays
  // "1572864 bytes", and 0 gives "0 bytes".
  if (bytes >= kMebibyte && bytes % kMebibyte == 0) {
    return std::to_string(bytes / kMebibyte) + " MiB";
  }
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

void ThrowNotARegularFile(const std::string& path, FileKind kind) {
  // A directory gets the base SystemError, so a handler for FileRefused does not catch it.
  if (kind == FileKind::kDirectory) {
    throw SystemError("cannot read " + QuotedPath(path), "Is a directory");
  }
  throw FileRefused("cannot read " + QuotedPath(path),
                    std::string(FileKindName(kind)) + ", not a regular file");
}

void ThrowLargerThan(const std::string& path, std::uint64_t max_bytes) {
  throw FileRefused("cannot read " + QuotedPath(path), "larger than " + ByteSizeText(max_bytes));
}

}  // namespace quorvel
