#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "src/platform/civil_time.h"
#include "src/platform/error.h"

namespace quorvel {

// A file open for writing. Writes are buffered; every method reports a
// failure by throwing Error whose description names the file and gives the
// system's reason ("out/x.csv: No space left on device"). After a failure
// the file is in an unspecified state and only Close (or destruction) may
// follow. The destructor closes a file that is still open and ignores
// errors: callers that care about the outcome call Close.
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  virtual void Append(std::string_view data) = 0;
  // Hands buffered data to the operating system.
  virtual void Flush() = 0;
  // Flushes, then waits until the data is on stable storage.
  virtual void Sync() = 0;
  // Flushes and closes; a failing close is an error. Idempotent.
  virtual void Close() = 0;
};

enum class CreateMode {
  kTruncate,   // create, or empty an existing file
  kExclusive,  // create; fail with AlreadyExists when the name is taken
};

// Thrown by CreateFile(kExclusive) and RenameNoReplace when the target
// already exists, so callers can pick another name.
class AlreadyExists : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the host's resolver says of a host name: it has addresses, it does
// not exist (EAI_NONAME), or the resolver could not answer now (a
// temporary failure, a resolver that cannot be reached, ...).
enum class HostNameAnswer { kFound, kNoSuchName, kNoAnswerNow };

// What a path names, as the system tells it without opening it (links
// followed): nothing (or nothing it can look at), a regular file, a
// directory, or a special file whose opening or reading may wait for ever
// (a FIFO, a terminal) or never end (/dev/zero).
enum class FileKind {
  kNone,
  kRegular,
  kDirectory,
  kFifo,
  kCharacterDevice,
  kBlockDevice,
  kSocket,
  kOtherSpecial,
};

// The kind in words for a message: "a FIFO (named pipe)", "a directory",
// "a character device", ...
std::string_view FileKindName(FileKind kind);

// A size limit in words: "1 MiB", "64 MiB", "1000 bytes".
std::string ByteSizeText(std::uint64_t bytes);

// Thrown by Env::ReadRegularFile for a path that names no regular file or a
// file larger than it may read. The reason says which and what the path
// names: "a FIFO (named pipe), not a regular file", "larger than 1 MiB".
class FileRefused : public SystemError {
 public:
  using SystemError::SystemError;
};
// ReadRegularFile's errors, the same on every host: "cannot read 'PATH': a
// FIFO (named pipe), not a regular file", "cannot read 'PATH': larger than
// 1 MiB".
// For a directory the SystemError "cannot read 'PATH': Is a directory".
[[noreturn]] void ThrowNotARegularFile(const std::string& path, FileKind kind);
[[noreturn]] void ThrowLargerThan(const std::string& path, std::uint64_t max_bytes);

// The seam to the operating system. Every method that can fail throws Error
// with a description naming the path and the system's reason; methods
// documented as not throwing answer by their result. Implementations hold no
// global state of their own, and are safe to call from two threads at once
// (a file, though, is used by one thread at a time).
class Env {
 public:
  virtual ~Env() = default;

  // Wall clock, local time of the host.
  virtual CivilTime LocalNow() = 0;
  // A monotonic clock in seconds, for durations only.
  virtual double MonotonicSeconds() = 0;
  // Whether daylight-saving time is in force in the host's time zone at the
  // given UTC instant (seconds since 1970-01-01). Does not throw.
  virtual bool IsDaylightSavingTime(std::int64_t utc_seconds) = 0;
  // The date-time as the host locale writes it (LC_TIME): the short date,
  // a blank and the time; only the date when the time is exactly midnight.
  // In the C or POSIX locale: yyyy-mm-dd hh:mm:ss. Does not throw.
  virtual std::string FormatLocaleDateTime(const CivilTime& value) = 0;

  // The process's standard output as a file: lines appended go there; Close
  // hands them over and leaves standard output itself open. Throws Error.
  virtual std::unique_ptr<WritableFile> OpenStandardOutput() = 0;

  // The base name of the running program, without directory or extension.
  virtual std::string ProgramBaseName() = 0;
  // The character the host writes between a folder and a name: '/' on
  // POSIX, '\\' on Windows (which takes '/' too). Does not throw.
  virtual char PathSeparator() { return '/'; }
  // The argument part of the process's command line as one text, where the
  // host gives the command line so (Windows: what follows the program's
  // name, as typed); nullopt where arguments come as a list (POSIX), which
  // the caller joins. Does not throw.
  virtual std::optional<std::string> ArgumentText() { return std::nullopt; }
  // How many processors the process may run on (its affinity), or 0 where
  // the host does not say. Does not throw.
  virtual int UsableProcessors() { return 0; }
  virtual std::string CurrentDirectory() = 0;

  // True when the path names an existing file, directory or other entry.
  // Does not throw; an unreadable or malformed path does not exist.
  virtual bool PathExists(const std::string& path) = 0;
  // The permission bits (0644) of an existing file or directory, nullopt
  // when the path names nothing the system can look at. Does not throw.
  virtual std::optional<unsigned> FileMode(const std::string& path) = 0;
  // Whether FileMode's group and world bits say who else may read a file,
  // as on POSIX; Windows guards files by access lists, which it does not
  // show (and libpq does not look at a password file's mode there).
  virtual bool ModesGuardFiles() { return true; }
  // Creates one directory; its parent must exist.
  virtual void CreateDirectory(const std::string& path) = 0;
  // The whole content of a file.
  virtual std::string ReadFile(const std::string& path) = 0;
  // What the path names (see FileKind); kNone also for a malformed path.
  // Opens nothing. Does not throw.
  virtual FileKind KindOf(const std::string& path) = 0;
  // The whole content of a regular file of at most `max_bytes` bytes, for
  // files a user names (a settings file, a source description). The kind is
  // looked at before the file is opened, so that a FIFO or a terminal is
  // never waited on, and again on the open file; throws FileRefused for
  // another kind or a larger file, without reading more than `max_bytes`
  // and one byte. Other failures throw SystemError, as ReadFile (a
  // directory too: "Is a directory", as ReadFile says on every host).
  virtual std::string ReadRegularFile(const std::string& path, std::uint64_t max_bytes) = 0;
  virtual std::unique_ptr<WritableFile> CreateFile(const std::string& path, CreateMode mode) = 0;
  // Renames `from` to `to`; throws AlreadyExists when `to` exists and never
  // replaces it. The rename itself is not synced: after a crash the file is
  // found under one name or the other, whole either way when its content was
  // synced before.
  virtual void RenameNoReplace(const std::string& from, const std::string& to) = 0;
  // Renames the file `from` to `to`, replacing the file `to` names when
  // there is one (in one step: `to` names the old file or the new one at
  // every moment). Not synced, as RenameNoReplace.
  virtual void RenameReplacing(const std::string& from, const std::string& to) = 0;
  // Removes a file (not a directory).
  virtual void RemoveFile(const std::string& path) = 0;

  // Looks a host name up as a client that connects to it does
  // (getaddrinfo, any address family). Does not throw.
  virtual HostNameAnswer LookUpHostName(const std::string& name) = 0;

  // The system's ANSI code page (Windows: GetACP), the one Windows programs
  // read and write text files in; nullopt on a host whose text files are
  // UTF-8 (POSIX), where the two calls below give the text as it is. Does
  // not throw.
  virtual std::optional<unsigned> AnsiCodePage() { return std::nullopt; }
  // Text in the ANSI code page as UTF-8. Throws Error when the system
  // cannot convert it.
  virtual std::string Utf8FromAnsi(std::string_view text) { return std::string(text); }
  // UTF-8 text in the ANSI code page; nullopt when the code page cannot
  // hold every character of it (or it is not UTF-8), so that the caller
  // decides what stands for those. Characters are never replaced by look-
  // alikes (no "best fit"). Does not throw.
  virtual std::optional<std::string> AnsiFromUtf8(std::string_view text) {
    return std::string(text);
  }
};

// A path as every Env names it in a message: in quotes, with a NUL byte
// shown as \0 (descriptions are C strings, and the rest would be cut off).
inline std::string QuotedPath(const std::string& path) {
  std::string quoted = "'";
  for (const char c : path) {
    if (c == '\0') {
      quoted += "\\0";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace quorvel
