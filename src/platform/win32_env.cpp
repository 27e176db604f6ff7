#include "src/platform/win32_env.h"

// winsock2.h must come before windows.h, which would pull in the old one.
#include <winsock2.h>
#include <ws2tcpip.h>
//
#include <windows.h>
//
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

#include "src/platform/buffered_file.h"
#include "src/platform/error.h"
#include "src/platform/host_env.h"
#include "src/platform/iso_date_time.h"
#include "src/platform/system_error.h"

// windows.h names its ANSI and wide calls by macros that would rename the
// Env's methods of the same names; the wide calls are used by name.
#undef CreateFile
#undef CreateDirectory

namespace quorvel {
namespace {

// A rename or create that another program (a virus scanner, an indexer)
// blocks for a moment by holding the file is tried again this often, this
// far apart: about a second in all.
constexpr int kSharingRetries = 10;
constexpr DWORD kSharingRetryMilliseconds = 100;

// Beyond this many characters Windows' classic file calls fail (MAX_PATH,
// less the 12 CreateDirectoryW keeps for a short name); such paths go in
// their \\?\ form.
constexpr std::size_t kClassicPathLimit = MAX_PATH - 12;

std::wstring Converted(UINT code_page, DWORD flags, std::string_view text);

[[noreturn]] void ThrowWin32Error(const std::string& context, DWORD code) {
  throw SystemError(context, Win32ErrorText(code));
}

void CheckNoNul(const std::string& path, const std::string& action) {
  if (path.find('\0') != std::string::npos) {
    throw Error(action + QuotedPath(path) + ": the path holds a NUL character");
  }
}

bool IsSharingViolation(DWORD code) {
  return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION;
}

bool IsDirectory(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The reason of a failed call on `path`: Windows says "access denied" where
// the thing named is a directory, which the POSIX host calls by its name.
std::string ReasonFor(const std::wstring& path, DWORD code) {
  if (code == ERROR_ACCESS_DENIED && IsDirectory(path)) return "Is a directory";
  return Win32ErrorText(code);
}

// Runs `call` (a Windows call that returns nonzero on success) again while
// another program holds the file; the last error code when it fails.
template <typename Call>
DWORD RetryWhileShared(Call call) {
  for (int attempt = 0;; ++attempt) {
    if (call()) return ERROR_SUCCESS;
    const DWORD code = ::GetLastError();
    if (!IsSharingViolation(code) || attempt == kSharingRetries) return code;
    ::Sleep(kSharingRetryMilliseconds);
  }
}

void CloseQuietly(HANDLE handle) {
  if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
}

// The kind GetFileType gives an open handle: a disk file is a regular one
// (a directory is told by its attributes before).
FileKind KindOfFileType(DWORD type) {
  switch (type) {
    case FILE_TYPE_DISK:
      return FileKind::kRegular;
    case FILE_TYPE_CHAR:
      return FileKind::kCharacterDevice;
    case FILE_TYPE_PIPE:
      return FileKind::kFifo;
    default:
      return FileKind::kOtherSpecial;
  }
}

// Reads an open file to its end and closes it; with `max_bytes`, a file
// that holds more (one that grew while it was read) is refused once one
// byte more has come.
std::string ReadAndClose(HANDLE handle, const std::string& path,
                         std::optional<std::uint64_t> max_bytes) {
  std::string content;
  LARGE_INTEGER size{};
  // The size is only a hint (the file may change while it is read).
  if (::GetFileSizeEx(handle, &size) && size.QuadPart > 0 && size.QuadPart < (1LL << 40)) {
    content.reserve(static_cast<std::size_t>(
        std::min<std::uint64_t>(static_cast<std::uint64_t>(size.QuadPart),
                                max_bytes.value_or(static_cast<std::uint64_t>(size.QuadPart)))));
  }
  char chunk[64 * 1024];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(handle, chunk, sizeof chunk, &got, nullptr)) {
      const DWORD code = ::GetLastError();
      ::SecureZeroMemory(chunk, sizeof chunk);
      CloseQuietly(handle);
      ThrowWin32Error("cannot read " + QuotedPath(path), code);
    }
    if (got == 0) break;
    content.append(chunk, got);
    if (max_bytes && content.size() > *max_bytes) {
      ::SecureZeroMemory(chunk, sizeof chunk);
      ::SecureZeroMemory(content.data(), content.size());
      CloseQuietly(handle);
      ThrowLargerThan(path, *max_bytes);
    }
  }
  // Settings files hold passwords: no copy stays behind on the stack.
  ::SecureZeroMemory(chunk, sizeof chunk);
  if (!::CloseHandle(handle)) ThrowWin32Error("cannot read " + QuotedPath(path), ::GetLastError());
  return content;
}

// Writes straight to a file handle, behind the shared buffer.
class Win32WritableFile final : public BufferedWritableFile {
 public:
  Win32WritableFile(std::string path, HANDLE handle)
      : BufferedWritableFile(std::move(path)), handle_(handle) {}
  ~Win32WritableFile() override { quorvel::CloseQuietly(handle_); }
  Win32WritableFile(const Win32WritableFile&) = delete;
  Win32WritableFile& operator=(const Win32WritableFile&) = delete;

 private:
  // One WriteFile call takes at most a DWORD's worth; pieces stay well below.
  static constexpr std::size_t kLargestWrite = 16 * 1024 * 1024;

  bool IsOpen() const override { return handle_ != INVALID_HANDLE_VALUE; }

  void WriteToSystem(std::string_view data) override {
    while (!data.empty()) {
      const auto piece = static_cast<DWORD>(std::min(data.size(), kLargestWrite));
      DWORD written = 0;
      if (!::WriteFile(handle_, data.data(), piece, &written, nullptr)) {
        ThrowWin32Error("cannot write " + QuotedPath(path()), ::GetLastError());
      }
      if (written == 0) ThrowWin32Error("cannot write " + QuotedPath(path()), ERROR_WRITE_FAULT);
      data.remove_prefix(written);
    }
  }

  void SyncToDisk() override {
    if (!::FlushFileBuffers(handle_)) {
      ThrowWin32Error("cannot write " + QuotedPath(path()), ::GetLastError());
    }
  }

  void CloseChecked() override {
    const HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    if (!::CloseHandle(handle)) {
      ThrowWin32Error("cannot write " + QuotedPath(path()), ::GetLastError());
    }
  }

  void CloseQuietly() noexcept override {
    quorvel::CloseQuietly(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

  HANDLE handle_;
};

std::optional<std::wstring> EnvironmentVariable(const wchar_t* name) {
  std::vector<wchar_t> value(256);
  for (;;) {
    const DWORD length =
        ::GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) return std::nullopt;
    if (length < value.size()) return std::wstring(value.data(), length);
    value.resize(length);
  }
}

// Whether the environment asks for the fixed C locale's date-times, as
// LC_ALL=C (or C.UTF-8) does on the POSIX host (scripts and tests that
// compare logs).
bool WantsCLocale() {
  for (const wchar_t* variable : {L"LC_ALL", L"LC_TIME"}) {
    const std::optional<std::wstring> value = EnvironmentVariable(variable);
    if (value && !value->empty()) {
      return *value == L"C" || *value == L"POSIX" || value->starts_with(L"C.");
    }
  }
  return false;
}

std::wstring FormattedByLocale(const SYSTEMTIME& time, bool date) {
  wchar_t text[128];
  const int length =
      date ? ::GetDateFormatEx(LOCALE_NAME_USER_DEFAULT, DATE_SHORTDATE, &time, nullptr, text, 128,
                               nullptr)
           : ::GetTimeFormatEx(LOCALE_NAME_USER_DEFAULT, 0, &time, nullptr, text, 128);
  if (length <= 1) return {};
  return std::wstring(text, static_cast<std::size_t>(length - 1));
}

constexpr std::int64_t kFileTimeTicksPerSecond = 10'000'000;
constexpr std::int64_t kFileTimeOf1970 = 116'444'736'000'000'000;  // in 100 ns since 1601

SYSTEMTIME SystemTimeOfUtcSeconds(std::int64_t utc_seconds) {
  const std::int64_t ticks = utc_seconds * kFileTimeTicksPerSecond + kFileTimeOf1970;
  FILETIME file_time{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME system_time{};
  ::FileTimeToSystemTime(&file_time, &system_time);
  return system_time;
}

std::int64_t TicksOf(const SYSTEMTIME& time) {
  FILETIME file_time{};
  if (!::SystemTimeToFileTime(&time, &file_time)) return 0;
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(file_time.dwHighDateTime) << 32) |
                                   file_time.dwLowDateTime);
}

// The base name of a module path: no directory, no extension.
std::string BaseNameOf(const std::string& path) {
  const std::size_t separator = path.find_last_of("\\/");
  std::string name = separator == std::string::npos ? path : path.substr(separator + 1);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return name;
}

std::string ModuleFileName() {
  std::vector<wchar_t> name(MAX_PATH);
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    if (length == 0) return "";
    if (length < name.size()) return Utf8Of(std::wstring_view(name.data(), length));
    name.resize(name.size() * 2);
  }
}

// The \\?\ prefix of a long path is Windows' business: messages and the
// log show the path as the user would write it.
std::string WithoutLongPathPrefix(std::string path) {
  if (path.starts_with("\\\\?\\UNC\\")) return "\\" + path.substr(7);
  if (path.starts_with("\\\\?\\")) return path.substr(4);
  return path;
}

class Win32Env final : public Env {
 public:
  Win32Env() : base_name_(BaseNameOf(ModuleFileName())), c_locale_(WantsCLocale()) {
    WSADATA data{};
    winsock_ready_ = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
  ~Win32Env() override {
    if (winsock_ready_) ::WSACleanup();
  }
  Win32Env(const Win32Env&) = delete;
  Win32Env& operator=(const Win32Env&) = delete;

  CivilTime LocalNow() override {
    SYSTEMTIME local{};
    ::GetLocalTime(&local);
    return {local.wYear,
            local.wMonth,
            local.wDay,
            local.wHour,
            local.wMinute,
            local.wSecond,
            local.wMilliseconds * 1000};
  }

  double MonotonicSeconds() override {
    LARGE_INTEGER frequency{};
    LARGE_INTEGER counter{};
    ::QueryPerformanceFrequency(&frequency);
    ::QueryPerformanceCounter(&counter);
    return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
  }

  // Windows' own rules of the host's zone for the instant's year: daylight
  // saving is in force when the local time the rules give lies the zone's
  // daylight bias away from UTC.
  bool IsDaylightSavingTime(std::int64_t utc_seconds) override {
    DYNAMIC_TIME_ZONE_INFORMATION zone{};
    if (::GetDynamicTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID) return false;
    if (zone.DynamicDaylightTimeDisabled) return false;
    const SYSTEMTIME utc = SystemTimeOfUtcSeconds(utc_seconds);
    TIME_ZONE_INFORMATION year_rules{};
    if (!::GetTimeZoneInformationForYear(utc.wYear, &zone, &year_rules)) return false;
    if (year_rules.DaylightDate.wMonth == 0 || year_rules.DaylightBias == year_rules.StandardBias) {
      return false;
    }
    SYSTEMTIME local{};
    if (!::SystemTimeToTzSpecificLocalTime(&year_rules, &utc, &local)) return false;
    const std::int64_t offset_minutes =
        (TicksOf(local) - TicksOf(utc)) / (kFileTimeTicksPerSecond * 60);
    return offset_minutes == -(year_rules.Bias + year_rules.DaylightBias);
  }

  std::string FormatLocaleDateTime(const CivilTime& value) override {
    const bool date_only = value.hour == 0 && value.minute == 0 && value.second == 0;
    if (c_locale_) return IsoDateTime(value, date_only);
    SYSTEMTIME time{};
    time.wYear = static_cast<WORD>(value.year);
    time.wMonth = static_cast<WORD>(value.month);
    time.wDay = static_cast<WORD>(value.day);
    time.wHour = static_cast<WORD>(value.hour);
    time.wMinute = static_cast<WORD>(value.minute);
    time.wSecond = static_cast<WORD>(value.second);
    std::wstring text = FormattedByLocale(time, true);
    if (text.empty()) return IsoDateTime(value, date_only);
    if (!date_only) {
      const std::wstring clock = FormattedByLocale(time, false);
      if (clock.empty()) return IsoDateTime(value, date_only);
      text += L" " + clock;
    }
    return Utf8Of(text);
  }

  std::unique_ptr<WritableFile> OpenStandardOutput() override {
    const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (output == INVALID_HANDLE_VALUE || output == nullptr) {
      ThrowWin32Error("cannot write to standard output", ERROR_INVALID_HANDLE);
    }
    // A copy of the handle, so that closing the file leaves standard
    // output open.
    HANDLE copy = INVALID_HANDLE_VALUE;
    if (!::DuplicateHandle(::GetCurrentProcess(), output, ::GetCurrentProcess(), &copy, 0, FALSE,
                           DUPLICATE_SAME_ACCESS)) {
      ThrowWin32Error("cannot write to standard output", ::GetLastError());
    }
    return std::make_unique<Win32WritableFile>("standard output", copy);
  }

  std::string ProgramBaseName() override { return base_name_; }

  char PathSeparator() override { return '\\'; }

  std::optional<std::string> ArgumentText() override {
    const wchar_t* line = ::GetCommandLineW();
    if (line == nullptr) return std::nullopt;
    return Utf8Of(ArgumentPartOf(line));
  }

  std::string CurrentDirectory() override {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
      const DWORD length = ::GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
      if (length == 0) {
        ThrowWin32Error("cannot determine the current directory", ::GetLastError());
      }
      if (length < buffer.size()) {
        return WithoutLongPathPrefix(Utf8Of(std::wstring_view(buffer.data(), length)));
      }
      buffer.resize(length);
    }
  }

  bool PathExists(const std::string& path) override {
    return AttributesOf(path) != INVALID_FILE_ATTRIBUTES;
  }

  std::optional<unsigned> FileMode(const std::string& path) override {
    const DWORD attributes = AttributesOf(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return std::nullopt;
    // Windows has no mode bits: what its read-only attribute says, for
    // everyone alike.
    const bool read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return read_only ? 0555u : 0777u;
    return read_only ? 0444u : 0666u;
  }

  bool ModesGuardFiles() override { return false; }

  void CreateDirectory(const std::string& path) override {
    const std::wstring wide = PathFor(path, "cannot create directory ");
    if (!::CreateDirectoryW(wide.c_str(), nullptr)) {
      ThrowWin32Error("cannot create directory " + QuotedPath(path), ::GetLastError());
    }
  }

  std::string ReadFile(const std::string& path) override {
    return ReadAndClose(OpenForReading(path), path, std::nullopt);
  }

  FileKind KindOf(const std::string& path) override {
    const DWORD attributes = AttributesOf(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return FileKind::kNone;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return FileKind::kDirectory;
    // A device or a pipe has attributes as a file has: only a handle tells
    // them apart. One opened for its attributes alone reads nothing and
    // waits for nothing.
    const HANDLE handle =
        ::CreateFileW(Win32PathOf(path).c_str(), FILE_READ_ATTRIBUTES,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    // There, but not to be looked at: reading it will say why.
    if (handle == INVALID_HANDLE_VALUE) return FileKind::kRegular;
    const FileKind kind = KindOfFileType(::GetFileType(handle));
    ::CloseHandle(handle);
    return kind;
  }

  std::string ReadRegularFile(const std::string& path, std::uint64_t max_bytes) override {
    CheckNoNul(path, "cannot read ");
    const FileKind kind = KindOf(path);
    if (kind != FileKind::kRegular && kind != FileKind::kNone) ThrowNotARegularFile(path, kind);
    // Again on the handle, should another file have taken the name meanwhile.
    const HANDLE handle = OpenForReading(path);
    const FileKind opened = KindOfFileType(::GetFileType(handle));
    if (opened != FileKind::kRegular) {
      CloseQuietly(handle);
      ThrowNotARegularFile(path, opened);
    }
    LARGE_INTEGER size{};
    if (::GetFileSizeEx(handle, &size) && static_cast<std::uint64_t>(size.QuadPart) > max_bytes) {
      CloseQuietly(handle);
      ThrowLargerThan(path, max_bytes);
    }
    return ReadAndClose(handle, path, max_bytes);
  }

  std::unique_ptr<WritableFile> CreateFile(const std::string& path, CreateMode mode) override {
    const std::wstring wide = PathFor(path, "cannot create ");
    HANDLE handle = INVALID_HANDLE_VALUE;
    // Others may read the file while it is written (a log being watched),
    // and may not write it.
    const DWORD created = RetryWhileShared([&] {
      handle = ::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                             nullptr, mode == CreateMode::kExclusive ? CREATE_NEW : CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
      return handle != INVALID_HANDLE_VALUE;
    });
    if (created != ERROR_SUCCESS) {
      if (mode == CreateMode::kExclusive &&
          (created == ERROR_FILE_EXISTS || created == ERROR_ALREADY_EXISTS)) {
        throw AlreadyExists(path);
      }
      throw SystemError("cannot create " + QuotedPath(path), ReasonFor(wide, created));
    }
    return std::make_unique<Win32WritableFile>(path, handle);
  }

  void RenameNoReplace(const std::string& from, const std::string& to) override {
    Move(from, to, MOVEFILE_WRITE_THROUGH);
  }

  void RenameReplacing(const std::string& from, const std::string& to) override {
    Move(from, to, MOVEFILE_WRITE_THROUGH | MOVEFILE_REPLACE_EXISTING);
  }

  void RemoveFile(const std::string& path) override {
    const std::wstring wide = PathFor(path, "cannot remove ");
    const DWORD code = RetryWhileShared([&] { return ::DeleteFileW(wide.c_str()); });
    if (code != ERROR_SUCCESS) {
      throw SystemError("cannot remove " + QuotedPath(path), ReasonFor(wide, code));
    }
  }

  HostNameAnswer LookUpHostName(const std::string& name) override {
    if (!winsock_ready_) return HostNameAnswer::kNoAnswerNow;
    if (name.find('\0') != std::string::npos) return HostNameAnswer::kNoSuchName;
    std::wstring wide;
    try {
      wide = WideOf(name);
    } catch (const Error&) {
      return HostNameAnswer::kNoSuchName;
    }
    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    ADDRINFOW* found = nullptr;
    const int status = ::GetAddrInfoW(wide.c_str(), nullptr, &hints, &found);
    if (status == 0) {
      ::FreeAddrInfoW(found);
      return HostNameAnswer::kFound;
    }
    if (status == WSAHOST_NOT_FOUND || status == WSANO_DATA) return HostNameAnswer::kNoSuchName;
    return HostNameAnswer::kNoAnswerNow;
  }

  std::optional<unsigned> AnsiCodePage() override { return ::GetACP(); }

  std::string Utf8FromAnsi(std::string_view text) override {
    if (text.empty() || ::GetACP() == CP_UTF8) return std::string(text);
    if (text.size() > 0x7FFFFFFF) throw Error("the text is too long for Windows");
    std::wstring wide = Converted(CP_ACP, 0, text);
    if (wide.empty()) {
      throw Error("cannot read the text in code page " + std::to_string(::GetACP()) + ": " +
                  Win32ErrorText(::GetLastError()));
    }
    std::string utf8 = Utf8Of(wide);
    // Settings files hold passwords: no copy stays behind.
    ::SecureZeroMemory(wide.data(), wide.size() * sizeof(wchar_t));
    return utf8;
  }

  std::optional<std::string> AnsiFromUtf8(std::string_view text) override {
    if (text.empty() || ::GetACP() == CP_UTF8) return std::string(text);
    if (text.size() > 0x7FFFFFFF) return std::nullopt;
    const std::wstring wide = Converted(CP_UTF8, MB_ERR_INVALID_CHARS, text);
    if (wide.empty()) return std::nullopt;
    const auto wide_length = static_cast<int>(wide.size());
    BOOL replaced = FALSE;
    const int length = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), wide_length,
                                             nullptr, 0, "?", &replaced);
    if (length <= 0 || replaced) return std::nullopt;
    std::string ansi(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), wide_length, ansi.data(),
                          length, "?", &replaced);
    if (replaced) return std::nullopt;
    return ansi;
  }

 private:
  static std::wstring PathFor(const std::string& path, const std::string& action) {
    CheckNoNul(path, action);
    try {
      return Win32PathOf(path);
    } catch (const Error& error) {
      throw Error(action + QuotedPath(path) + ": " + error.description());
    }
  }

  // The file opened for reading, others free to read, write or remove it.
  static HANDLE OpenForReading(const std::string& path) {
    const std::wstring wide = PathFor(path, "cannot read ");
    HANDLE handle = INVALID_HANDLE_VALUE;
    const DWORD opened = RetryWhileShared([&] {
      handle = ::CreateFileW(wide.c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      return handle != INVALID_HANDLE_VALUE;
    });
    if (opened != ERROR_SUCCESS) {
      throw SystemError("cannot read " + QuotedPath(path), ReasonFor(wide, opened));
    }
    return handle;
  }

  static DWORD AttributesOf(const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos) return INVALID_FILE_ATTRIBUTES;
    try {
      return ::GetFileAttributesW(Win32PathOf(path).c_str());
    } catch (const Error&) {
      return INVALID_FILE_ATTRIBUTES;
    }
  }

  // A rename that another program blocks for a moment by holding either
  // file is tried again for about a second; without
  // MOVEFILE_REPLACE_EXISTING a name that is taken is never replaced.
  static void Move(const std::string& from, const std::string& to, DWORD flags) {
    const std::wstring wide_from = PathFor(from, "cannot rename ");
    const std::wstring wide_to = PathFor(to, "cannot rename ");
    const DWORD code =
        RetryWhileShared([&] { return ::MoveFileExW(wide_from.c_str(), wide_to.c_str(), flags); });
    if (code == ERROR_SUCCESS) return;
    if ((flags & MOVEFILE_REPLACE_EXISTING) == 0 &&
        (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS)) {
      throw AlreadyExists(to);
    }
    throw SystemError("cannot rename " + QuotedPath(from) + " to " + QuotedPath(to),
                      ReasonFor(wide_from, code));
  }

  std::string base_name_;
  bool c_locale_;
  bool winsock_ready_ = false;
};

std::wstring Converted(UINT code_page, DWORD flags, std::string_view text) {
  const int length = ::MultiByteToWideChar(code_page, flags, text.data(),
                                           static_cast<int>(text.size()), nullptr, 0);
  if (length <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(code_page, flags, text.data(), static_cast<int>(text.size()), wide.data(),
                        length);
  return wide;
}

}  // namespace

std::wstring ArgumentPartOf(std::wstring_view command_line) {
  std::size_t end = 0;
  if (!command_line.empty() && command_line.front() == L'"') {
    const std::size_t close = command_line.find(L'"', 1);
    end = close == std::wstring_view::npos ? command_line.size() : close + 1;
  } else {
    end = std::min(command_line.find_first_of(L" \t"), command_line.size());
  }
  while (end < command_line.size() && (command_line[end] == L' ' || command_line[end] == L'\t')) {
    ++end;
  }
  return std::wstring(command_line.substr(end));
}

std::wstring WideOf(std::string_view text) {
  if (text.empty()) return {};
  if (text.size() > 0x7FFFFFFF) throw Error("the text is too long for Windows");
  std::wstring wide = Converted(CP_UTF8, MB_ERR_INVALID_CHARS, text);
  if (!wide.empty()) return wide;
  wide = Converted(CP_ACP, 0, text);
  if (wide.empty()) {
    throw Error("the name is neither UTF-8 nor text of the system's code page");
  }
  return wide;
}

std::string Utf8Of(std::wstring_view text) {
  if (text.empty()) return "";
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
  if (length <= 0) return "";
  std::string narrow(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(),
                        length, nullptr, nullptr);
  return narrow;
}

namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// The full form of a path for its \\?\ form, which Windows takes as it is:
// relative paths put below the current directory, '.' steps and repeated
// separators dropped, '..' steps resolved. Done here rather than by
// GetFullPathNameW, which some Windows versions (and Wine) limit to
// MAX_PATH.
std::wstring FullPathOf(const std::wstring& path) {
  std::wstring full = path;
  const bool share = path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]);
  const bool drive = path.size() >= 2 && path[1] == L':';
  if (!share && !(drive && path.size() >= 3 && IsSeparator(path[2]))) {
    std::vector<wchar_t> current(MAX_PATH);
    DWORD length = ::GetCurrentDirectoryW(static_cast<DWORD>(current.size()), current.data());
    if (length >= current.size()) {
      current.resize(length);
      length = ::GetCurrentDirectoryW(static_cast<DWORD>(current.size()), current.data());
    }
    const std::wstring directory(current.data(), length);
    if (!path.empty() && IsSeparator(path[0])) {
      full = directory.substr(0, 2) + path;  // the current drive's root
    } else if (drive) {
      full = path.substr(0, 2) + L"\\" + path.substr(2);  // C:name: taken at the root
    } else {
      full = directory + L"\\" + path;
    }
  }
  // Split after the root ("C:" or "\\server\share") and rebuild.
  std::size_t root_end = 2;
  if (share) {
    root_end = full.find_first_of(L"\\/", 2);
    root_end =
        root_end == std::wstring::npos ? full.size() : full.find_first_of(L"\\/", root_end + 1);
    if (root_end == std::wstring::npos) root_end = full.size();
  }
  std::wstring root = full.substr(0, root_end);
  for (wchar_t& c : root) {
    if (c == L'/') c = L'\\';
  }
  std::vector<std::wstring> steps;
  std::size_t at = root_end;
  while (at < full.size()) {
    while (at < full.size() && IsSeparator(full[at])) ++at;
    std::size_t next = at;
    while (next < full.size() && !IsSeparator(full[next])) ++next;
    const std::wstring step = full.substr(at, next - at);
    if (step == L"..") {
      if (!steps.empty()) steps.pop_back();
    } else if (!step.empty() && step != L".") {
      steps.push_back(step);
    }
    at = next;
  }
  std::wstring result = root;
  for (const std::wstring& step : steps) result += L"\\" + step;
  if (steps.empty()) result += L"\\";
  return result;
}

}  // namespace

std::wstring Win32PathOf(std::string_view path) {
  std::wstring wide = WideOf(path);
  for (wchar_t& c : wide) {
    if (c == L'/') c = L'\\';
  }
  if (wide.size() < kClassicPathLimit || wide.starts_with(L"\\\\?\\")) return wide;
  const std::wstring full = FullPathOf(wide);
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::string Win32ErrorText(unsigned long code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return "No such file or directory";
    case ERROR_ACCESS_DENIED:
      return "Permission denied";
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return "File exists";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return "No space left on device";
    case ERROR_WRITE_PROTECT:
      return "Read-only file system";
    case ERROR_FILENAME_EXCED_RANGE:
      return "File name too long";
    case ERROR_DIR_NOT_EMPTY:
      return "Directory not empty";
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return "the file is in use by another program";
    default:
      break;
  }
  wchar_t* text = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string reason;
  if (length > 0 && text != nullptr) reason = Utf8Of(std::wstring_view(text, length));
  if (text != nullptr) ::LocalFree(text);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                             reason.back() == '.' || reason.back() == ' ')) {
    reason.pop_back();
  }
  if (reason.empty()) reason = "Windows error";
  return reason + " (Windows error " + std::to_string(code) + ")";
}

std::unique_ptr<Env> MakeWin32Env() { return std::make_unique<Win32Env>(); }

std::unique_ptr<Env> MakeHostEnv(std::string_view /*argv0*/) { return MakeWin32Env(); }

// The standard streams carry the program's bytes as they are, as on POSIX:
// the C runtime's text mode would write each line end as CR LF (and the
// export files' CR LF as CR CR LF).
void PrepareHostProcess() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

std::string SystemErrorText(int code) { return Win32ErrorText(static_cast<DWORD>(code)); }

bool IsNoSuchFileError(int code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_NAME;
}

}  // namespace quorvel
