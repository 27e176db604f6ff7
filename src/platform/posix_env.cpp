#include "src/platform/posix_env.h"

#include <fcntl.h>
#include <locale.h>
#include <netdb.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "src/platform/buffered_file.h"
#include "src/platform/error.h"
#include "src/platform/host_env.h"
#include "src/platform/iso_date_time.h"
#include "src/platform/system_error.h"

namespace quorvel {
namespace {

std::string ErrnoText(int error_number) {
  char buffer[256];
  // GNU strerror_r returns a pointer that may or may not be the buffer.
  return strerror_r(error_number, buffer, sizeof buffer);
}

[[noreturn]] void ThrowSystemError(const std::string& context, int error_number) {
  throw SystemError(context, ErrnoText(error_number));
}

// A name that does not exist, or exists without an address (EAI_NODATA,
// glibc's own), is an answer; anything else (EAI_AGAIN, EAI_FAIL, a
// resolver that cannot be reached) may change.
HostNameAnswer HostNameAnswerOf(int getaddrinfo_status) {
  if (getaddrinfo_status == EAI_NONAME) return HostNameAnswer::kNoSuchName;
#ifdef EAI_NODATA
  if (getaddrinfo_status == EAI_NODATA) return HostNameAnswer::kNoSuchName;
#endif
  return HostNameAnswer::kNoAnswerNow;
}

void CloseQuietly(int fd) {
  if (fd >= 0) ::close(fd);
}

FileKind KindOfMode(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::kRegular;
  if (S_ISDIR(mode)) return FileKind::kDirectory;
  if (S_ISFIFO(mode)) return FileKind::kFifo;
  if (S_ISCHR(mode)) return FileKind::kCharacterDevice;
  if (S_ISBLK(mode)) return FileKind::kBlockDevice;
  if (S_ISSOCK(mode)) return FileKind::kSocket;
  return FileKind::kOtherSpecial;
}

// Reads an open file to its end and closes it; with `max_bytes`, a file
// that holds more (one that grew while it was read) is refused once one
// byte more has come.
std::string ReadAndClose(int fd, const std::string& path, std::optional<std::uint64_t> max_bytes) {
  std::string content;
  struct stat info {};
  // The size is only a hint (the file may change while it is read).
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    content.reserve(static_cast<std::size_t>(
        std::min<std::uint64_t>(static_cast<std::uint64_t>(info.st_size),
                                max_bytes.value_or(static_cast<std::uint64_t>(info.st_size)))));
  }
  char chunk[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int error_number = errno;
      ::explicit_bzero(chunk, sizeof chunk);
      CloseQuietly(fd);
      ThrowSystemError("cannot read " + QuotedPath(path), error_number);
    }
    if (got == 0) break;
    content.append(chunk, static_cast<std::size_t>(got));
    if (max_bytes && content.size() > *max_bytes) {
      ::explicit_bzero(chunk, sizeof chunk);
      ::explicit_bzero(content.data(), content.size());
      CloseQuietly(fd);
      ThrowLargerThan(path, *max_bytes);
    }
  }
  // Settings files hold passwords: no copy stays behind on the stack.
  ::explicit_bzero(chunk, sizeof chunk);
  if (::close(fd) != 0) ThrowSystemError("cannot read " + QuotedPath(path), errno);
  return content;
}

// Writes straight to a file descriptor, behind the shared buffer.
class PosixWritableFile final : public BufferedWritableFile {
 public:
  PosixWritableFile(std::string path, int fd) : BufferedWritableFile(std::move(path)), fd_(fd) {}
  ~PosixWritableFile() override { quorvel::CloseQuietly(fd_); }
  PosixWritableFile(const PosixWritableFile&) = delete;
  PosixWritableFile& operator=(const PosixWritableFile&) = delete;

 private:
  static constexpr std::uint64_t kWriteBackStep = 1024 * 1024;

  bool IsOpen() const override { return fd_ >= 0; }

  void WriteToSystem(std::string_view data) override {
    while (!data.empty()) {
      const ssize_t written = ::write(fd_, data.data(), data.size());
      if (written < 0) {
        if (errno == EINTR) continue;
        ThrowSystemError("cannot write " + QuotedPath(path()), errno);
      }
      data.remove_prefix(static_cast<std::size_t>(written));
      written_ += static_cast<std::uint64_t>(written);
    }
  }

  void SyncToDisk() override {
    // The data and the size it needs to be read back; the file's times can wait.
    if (::fdatasync(fd_) != 0) ThrowSystemError("cannot write " + QuotedPath(path()), errno);
  }

  void CloseChecked() override {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) ThrowSystemError("cannot write " + QuotedPath(path()), errno);
  }

  void CloseQuietly() noexcept override {
    quorvel::CloseQuietly(fd_);
    fd_ = -1;
  }

  // Asks the kernel to start writing what has been handed over, so that the
  // final Sync waits for the last stretch only instead of the whole file.
  // It only starts the write-back: errors show up in Sync, so none is
  // reported here (file systems and devices that cannot do it just wait).
  void AfterWrite() override {
    if (written_ - write_back_start_ < kWriteBackStep) return;
    ::sync_file_range(fd_, static_cast<off_t>(write_back_start_),
                      static_cast<off_t>(written_ - write_back_start_), SYNC_FILE_RANGE_WRITE);
    write_back_start_ = written_;
  }

  int fd_;
  std::uint64_t written_ = 0;           // bytes handed to the system
  std::uint64_t write_back_start_ = 0;  // where the next write-back starts
};

bool IsCLocaleName(const char* name) {
  if (name == nullptr || *name == '\0') return true;
  return std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0 ||
         std::strncmp(name, "C.", 2) == 0;
}

// The LC_TIME locale the host's environment selects, by the POSIX order of
// precedence; the C locale when none is set.
const char* SelectedTimeLocaleName() {
  for (const char* variable : {"LC_ALL", "LC_TIME", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return value;
  }
  return nullptr;
}

class PosixEnv final : public Env {
 public:
  explicit PosixEnv(std::string_view argv0) : base_name_(ProgramBaseNameOf(argv0)) {
    const char* name = SelectedTimeLocaleName();
    if (!IsCLocaleName(name)) time_locale_ = ::newlocale(LC_TIME_MASK, name, locale_t{});
  }
  ~PosixEnv() override {
    if (time_locale_ != locale_t{}) ::freelocale(time_locale_);
  }

  CivilTime LocalNow() override {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    ::localtime_r(&now.tv_sec, &local);
    return {local.tm_year + 1900,
            local.tm_mon + 1,
            local.tm_mday,
            local.tm_hour,
            local.tm_min,
            local.tm_sec,
            static_cast<int>(now.tv_nsec / 1000)};
  }

  int UsableProcessors() override {
#ifdef __linux__
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
#endif
    return 0;
  }

  double MonotonicSeconds() override {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
  }

  bool IsDaylightSavingTime(std::int64_t utc_seconds) override {
    const auto t = static_cast<time_t>(utc_seconds);
    tm local{};
    if (::localtime_r(&t, &local) == nullptr) return false;
    return local.tm_isdst > 0;
  }

  std::string FormatLocaleDateTime(const CivilTime& value) override {
    const bool date_only = value.hour == 0 && value.minute == 0 && value.second == 0;
    if (time_locale_ == locale_t{}) return IsoDateTime(value, date_only);
    tm broken{};
    broken.tm_year = value.year - 1900;
    broken.tm_mon = value.month - 1;
    broken.tm_mday = value.day;
    broken.tm_hour = value.hour;
    broken.tm_min = value.minute;
    broken.tm_sec = value.second;
    broken.tm_isdst = -1;
    char text[128];
    const std::size_t length =
        ::strftime_l(text, sizeof text, date_only ? "%x" : "%x %X", &broken, time_locale_);
    if (length == 0) return IsoDateTime(value, date_only);
    return std::string(text, length);
  }

  std::unique_ptr<WritableFile> OpenStandardOutput() override {
    // A copy of the descriptor, so that closing the file leaves standard
    // output open.
    const int fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) ThrowSystemError("cannot write to standard output", errno);
    return std::make_unique<PosixWritableFile>("standard output", fd);
  }

  std::string ProgramBaseName() override { return base_name_; }

  std::string CurrentDirectory() override {
    std::vector<char> buffer(4096);
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
      if (errno != ERANGE) ThrowSystemError("cannot determine the current directory", errno);
      buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
  }

  bool PathExists(const std::string& path) override {
    struct stat info {};
    return !path.empty() && path.find('\0') == std::string::npos &&
           ::stat(path.c_str(), &info) == 0;
  }

  std::optional<unsigned> FileMode(const std::string& path) override {
    struct stat info {};
    if (path.empty() || path.find('\0') != std::string::npos || ::stat(path.c_str(), &info) != 0) {
      return std::nullopt;
    }
    return static_cast<unsigned>(info.st_mode & 07777);
  }

  void CreateDirectory(const std::string& path) override {
    CheckNoNul(path, "cannot create directory ");
    if (::mkdir(path.c_str(), 0777) != 0) {
      ThrowSystemError("cannot create directory " + QuotedPath(path), errno);
    }
  }

  std::string ReadFile(const std::string& path) override {
    CheckNoNul(path, "cannot read ");
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) ThrowSystemError("cannot read " + QuotedPath(path), errno);
    return ReadAndClose(fd, path, std::nullopt);
  }

  FileKind KindOf(const std::string& path) override {
    struct stat info {};
    if (path.empty() || path.find('\0') != std::string::npos || ::stat(path.c_str(), &info) != 0) {
      return FileKind::kNone;
    }
    return KindOfMode(info.st_mode);
  }

  std::string ReadRegularFile(const std::string& path, std::uint64_t max_bytes) override {
    CheckNoNul(path, "cannot read ");
    // Opening a FIFO for reading waits for a writer: its kind is known first.
    const FileKind kind = KindOf(path);
    if (kind != FileKind::kRegular && kind != FileKind::kNone) ThrowNotARegularFile(path, kind);
    // Without waiting, should another file have taken the name meanwhile.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) ThrowSystemError("cannot read " + QuotedPath(path), errno);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
      const int error_number = errno;
      CloseQuietly(fd);
      ThrowSystemError("cannot read " + QuotedPath(path), error_number);
    }
    if (!S_ISREG(info.st_mode)) {
      CloseQuietly(fd);
      ThrowNotARegularFile(path, KindOfMode(info.st_mode));
    }
    if (static_cast<std::uint64_t>(info.st_size) > max_bytes) {
      CloseQuietly(fd);
      ThrowLargerThan(path, max_bytes);
    }
    return ReadAndClose(fd, path, max_bytes);
  }

  std::unique_ptr<WritableFile> CreateFile(const std::string& path, CreateMode mode) override {
    CheckNoNul(path, "cannot create ");
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
    flags |= mode == CreateMode::kExclusive ? O_EXCL : O_TRUNC;
    const int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) {
      if (errno == EEXIST && mode == CreateMode::kExclusive) throw AlreadyExists(path);
      ThrowSystemError("cannot create " + QuotedPath(path), errno);
    }
    return std::make_unique<PosixWritableFile>(path, fd);
  }

  void RenameNoReplace(const std::string& from, const std::string& to) override {
    CheckNoNul(from, "cannot rename ");
    CheckNoNul(to, "cannot rename ");
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
      if (errno == EEXIST) throw AlreadyExists(to);
      if (errno != EINVAL && errno != ENOSYS) {
        ThrowSystemError("cannot rename " + QuotedPath(from) + " to " + QuotedPath(to), errno);
      }
      RenameByLink(from, to);
    }
  }

  void RenameReplacing(const std::string& from, const std::string& to) override {
    CheckNoNul(from, "cannot rename ");
    CheckNoNul(to, "cannot rename ");
    if (::rename(from.c_str(), to.c_str()) != 0) {
      ThrowSystemError("cannot rename " + QuotedPath(from) + " to " + QuotedPath(to), errno);
    }
  }

  void RemoveFile(const std::string& path) override {
    CheckNoNul(path, "cannot remove ");
    if (::unlink(path.c_str()) != 0) ThrowSystemError("cannot remove " + QuotedPath(path), errno);
  }

  HostNameAnswer LookUpHostName(const std::string& name) override {
    if (name.find('\0') != std::string::npos) return HostNameAnswer::kNoSuchName;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int status = ::getaddrinfo(name.c_str(), nullptr, &hints, &found);
    if (status == 0) {
      ::freeaddrinfo(found);
      return HostNameAnswer::kFound;
    }
    return HostNameAnswerOf(status);
  }

 private:
  static void CheckNoNul(const std::string& path, const std::string& action) {
    if (path.find('\0') != std::string::npos) {
      throw Error(action + QuotedPath(path) + ": the path holds a NUL character");
    }
  }

  // For file systems without RENAME_NOREPLACE: link fails when the target
  // exists, so no file is ever replaced.
  static void RenameByLink(const std::string& from, const std::string& to) {
    if (::link(from.c_str(), to.c_str()) != 0) {
      if (errno == EEXIST) throw AlreadyExists(to);
      ThrowSystemError("cannot rename " + QuotedPath(from) + " to " + QuotedPath(to), errno);
    }
    if (::unlink(from.c_str()) != 0) ThrowSystemError("cannot remove " + QuotedPath(from), errno);
  }

  std::string base_name_;
  locale_t time_locale_{};
};

}  // namespace

std::string ProgramBaseNameOf(std::string_view argv0) {
  const std::size_t slash = argv0.rfind('/');
  std::string_view name = slash == std::string_view::npos ? argv0 : argv0.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
  return std::string(name);
}

void ReportWriteFailuresAsErrors() {
  ::signal(SIGXFSZ, SIG_IGN);
  ::signal(SIGPIPE, SIG_IGN);
}

std::unique_ptr<Env> MakePosixEnv(std::string_view argv0) {
  return std::make_unique<PosixEnv>(argv0);
}

std::unique_ptr<Env> MakeHostEnv(std::string_view argv0) { return MakePosixEnv(argv0); }

void PrepareHostProcess() { ReportWriteFailuresAsErrors(); }

std::string SystemErrorText(int code) { return ErrnoText(code); }

bool IsNoSuchFileError(int code) { return code == ENOENT; }

}  // namespace quorvel
