#pragma once

#include <string>
#include <string_view>

#include "src/platform/env.h"

namespace quorvel {

// Text is UTF-8 inside the program. These are the two edges where a host
// with an ANSI code page (Windows) reads and writes it otherwise.

// A settings or parameter file's bytes as the program's text. On a host
// with an ANSI code page, a file that starts with a UTF-8 byte-order mark,
// or whose bytes are valid UTF-8, is UTF-8 and taken as it is (the mark
// stays, for the file's reader to skip); one that starts with a UTF-16
// byte-order mark (Notepad's "UTF-16 LE" and "UTF-16 BE") is UTF-16; any
// other is text of the code page (a file saved by a Windows-1252 editor)
// and is converted. On a host
// without one (POSIX) the bytes are taken as they are. The bytes handed
// over are wiped, as a settings file holds a password. Throws Error when
// the system cannot convert them.
std::string TextOfFile(Env& env, std::string bytes);

// The encoding of the files the program writes ([General] fileEncoding).
enum class FileEncoding { kUtf8, kAnsi };

// Writes the program's text in the encoding of the files it writes: UTF-8
// as it is, or in the host's ANSI code page. Copyable, cheap, and safe to
// use from two threads at once. A default one writes UTF-8.
class FileTextEncoder {
 public:
  FileTextEncoder() = default;
  // REQUIRES for kAnsi: env.AnsiCodePage() is set. `env` outlives the
  // encoder and its copies.
  FileTextEncoder(Env& env, FileEncoding encoding);

  bool is_utf8() const { return env_ == nullptr; }
  // The ANSI code page written in; 0 for UTF-8.
  unsigned code_page() const { return code_page_; }

  // `text` as an export file holds it: a character the code page cannot
  // hold, and a byte that is not UTF-8, written as '?'. Sets `replaced`
  // when any was (and leaves it as it was otherwise).
  std::string ForFile(std::string_view text, bool& replaced) const;
  // `text` as the log holds it: a character the code page cannot hold
  // written as \uNNNN (\UNNNNNNNN beyond U+FFFF), a byte that is not UTF-8
  // as \xNN, so that the log keeps every name it shows, to be told apart
  // and looked up.
  std::string ForLog(std::string_view text) const;

 private:
  Env* env_ = nullptr;
  unsigned code_page_ = 0;
};

}  // namespace quorvel
