#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "src/platform/env.h"
#include "src/text/file_text.h"

namespace quorvel {

// [General] fileEncoding as this host takes it: the encoder of the files
// the run writes (the export files and the log), or the error line that
// says what to fix.
struct [[nodiscard]] CheckedFileEncoding {
  std::optional<FileTextEncoder> encoder;
  std::string error;  // empty when `encoder` is set
};

// `value` as read (see ReadSetting), in any ASCII letter case: "ansi", the
// host's ANSI code page, or "utf-8"; empty is the host's default, ansi
// where the host has an ANSI code page (Windows) and utf-8 elsewhere. On a
// host without one, ansi names nothing: its error says to write utf-8.
CheckedFileEncoding CheckFileEncoding(Env& env, std::string_view value);

// The encoding for a line of the check: "utf-8", "ansi (code page 1252)".
std::string FileEncodingText(const FileTextEncoder& encoder);

}  // namespace quorvel
