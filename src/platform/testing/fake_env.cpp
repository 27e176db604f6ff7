#include "src/platform/testing/fake_env.h"

#include <cstdio>
#include <optional>
#include <string>

#include "src/platform/error.h"

namespace quorvel {
namespace {

std::string ParentOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  return path.substr(0, slash);
}

// The host cannot name a path that holds a NUL byte.
void CheckNoNul(const std::string& path, const std::string& action) {
  if (path.find('\0') != std::string::npos) {
    throw Error(action + QuotedPath(path) + ": the path holds a NUL character");
  }
}

// Windows-1252's bytes 0x80 to 0x9F; the five it leaves undefined stand
// for the C1 controls of the same number, as Windows converts them.
constexpr char32_t k1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char32_t CodePointOf1252(unsigned char byte) {
  if (byte >= 0x80 && byte < 0xA0) return k1252High[byte - 0x80];
  return byte;
}

std::optional<unsigned char> ByteOf1252(char32_t code) {
  if (code < 0x80 || (code >= 0xA0 && code <= 0xFF)) return static_cast<unsigned char>(code);
  for (unsigned i = 0; i < 32; ++i) {
    if (k1252High[i] == code) return static_cast<unsigned char>(0x80 + i);
  }
  return std::nullopt;
}

void AppendUtf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// The code points of UTF-8 text; nullopt when it is not well-formed (the
// fake is lenient about overlong forms: tests write none).
std::optional<std::u32string> CodePointsOf(std::string_view text) {
  std::u32string codes;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80    ? 1
                               : lead >= 0xF0 ? 4
                               : lead >= 0xE0 ? 3
                               : lead >= 0xC2 ? 2
                                              : 0;
    if (length == 0 || text.size() - i < length) return std::nullopt;
    char32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      code = (code << 6) | (next & 0x3F);
    }
    codes += code;
    i += length;
  }
  return codes;
}

}  // namespace

std::optional<unsigned> FakeEnv::AnsiCodePage() {
  const Lock lock(mutex_);
  if (!ansi_1252_) return std::nullopt;
  return 1252;
}

std::string FakeEnv::Utf8FromAnsi(std::string_view text) {
  if (!AnsiCodePage()) return std::string(text);
  std::string utf8;
  for (const char c : text) AppendUtf8(utf8, CodePointOf1252(static_cast<unsigned char>(c)));
  return utf8;
}

std::optional<std::string> FakeEnv::AnsiFromUtf8(std::string_view text) {
  if (!AnsiCodePage()) return std::string(text);
  const std::optional<std::u32string> codes = CodePointsOf(text);
  if (!codes) return std::nullopt;
  std::string ansi;
  for (const char32_t code : *codes) {
    const std::optional<unsigned char> byte = ByteOf1252(code);
    if (!byte) return std::nullopt;
    ansi += static_cast<char>(*byte);
  }
  return ansi;
}

// Writes go straight into the FakeEnv's map, so a test sees partial content
// after a failure exactly as a real disk would keep it.
class FakeEnv::File final : public WritableFile {
 public:
  File(FakeEnv& env, std::string path) : env_(env), path_(std::move(path)) {}

  void Append(std::string_view data) override {
    const Lock lock(env_.mutex_);
    CheckOpen();
    const Fault* fault = env_.FaultFor(path_);
    std::string& content = env_.files_[path_];
    env_.synced_.erase(path_);
    if (fault != nullptr && content.size() + data.size() > fault->write_limit) {
      const std::size_t room =
          fault->write_limit > content.size() ? fault->write_limit - content.size() : 0;
      content.append(data.substr(0, room));
      throw SystemError("cannot write " + QuotedPath(path_), fault->write_reason);
    }
    content.append(data);
  }
  void Flush() override {
    const Lock lock(env_.mutex_);
    CheckOpen();
  }
  void Sync() override {
    const Lock lock(env_.mutex_);
    CheckOpen();
    FailIfCloseFault();
    env_.synced_.insert(path_);
  }
  void Close() override {
    const Lock lock(env_.mutex_);
    if (closed_) return;
    closed_ = true;
    FailIfCloseFault();
  }

 private:
  void CheckOpen() const {
    if (closed_) throw Error("cannot write " + QuotedPath(path_) + ": the file is closed");
  }
  void FailIfCloseFault() const {
    const Fault* fault = env_.FaultFor(path_);
    if (fault != nullptr && !fault->close_reason.empty()) {
      throw SystemError("cannot write " + QuotedPath(path_), fault->close_reason);
    }
  }

  FakeEnv& env_;
  std::string path_;
  bool closed_ = false;
};

FakeEnv::FakeEnv() { directories_.insert(current_directory_); }
FakeEnv::~FakeEnv() = default;

void FakeEnv::FailWritesAfter(const std::string& path, std::size_t limit, std::string reason) {
  const Lock lock(mutex_);
  faults_[path].write_limit = limit;
  faults_[path].write_reason = std::move(reason);
}

void FakeEnv::FailCreate(const std::string& path, std::string reason) {
  const Lock lock(mutex_);
  faults_[path].create_reason = std::move(reason);
}

void FakeEnv::FailClose(const std::string& path, std::string reason) {
  const Lock lock(mutex_);
  faults_[path].close_reason = std::move(reason);
}

void FakeEnv::FailRename(const std::string& from, std::string reason) {
  const Lock lock(mutex_);
  faults_[from].rename_reason = std::move(reason);
}

const FakeEnv::Fault* FakeEnv::FaultFor(const std::string& path) const {
  const auto found = faults_.find(path);
  return found == faults_.end() ? nullptr : &found->second;
}

std::string FakeEnv::FileContent(const std::string& path) const {
  const Lock lock(mutex_);
  const auto found = files_.find(path);
  return found == files_.end() ? std::string() : found->second;
}

std::vector<std::string> FakeEnv::FilesIn(const std::string& directory) const {
  const Lock lock(mutex_);
  std::vector<std::string> result;
  for (const auto& [path, content] : files_) {
    if (ParentOf(path) == directory) result.push_back(path);
  }
  return result;
}

CivilTime FakeEnv::LocalNow() {
  const Lock lock(mutex_);
  const CivilTime result = now_;
  if (clock_step_seconds_ != 0) {
    // Whole-second steps within the minute are all the tests need.
    now_.second += clock_step_seconds_;
    while (now_.second >= 60) {
      now_.second -= 60;
      ++now_.minute;
    }
  }
  return result;
}

double FakeEnv::MonotonicSeconds() {
  const Lock lock(mutex_);
  const double result = monotonic_;
  monotonic_ += monotonic_step_;
  return result;
}

bool FakeEnv::IsDaylightSavingTime(std::int64_t utc_seconds) {
  const Lock lock(mutex_);
  return dst_ ? dst_(utc_seconds) : false;
}

std::string FakeEnv::FormatLocaleDateTime(const CivilTime& v) {
  char text[64];
  if (v.hour == 0 && v.minute == 0 && v.second == 0) {
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", v.year, v.month, v.day);
  } else {
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", v.year, v.month, v.day,
                  v.hour, v.minute, v.second);
  }
  return text;
}

bool FakeEnv::DirectoryExists(const std::string& path) const {
  return path.empty() || path == "/" || directories_.count(path) != 0;
}

std::string FakeEnv::Resolve(const std::string& path) const {
  if (path.empty() || path.front() == '/') return path;
  std::string resolved = path.rfind("./", 0) == 0 ? path.substr(2) : path;
  return current_directory_ + "/" + resolved;
}

bool FakeEnv::PathExists(const std::string& given) {
  const Lock lock(mutex_);
  const std::string path = Resolve(given);
  if (path.empty()) return false;
  return files_.count(path) != 0 || directories_.count(path) != 0 ||
         special_files_.count(path) != 0 || path == "/";
}

FileKind FakeEnv::KindOf(const std::string& given) {
  const Lock lock(mutex_);
  const std::string path = Resolve(given);
  const auto special = special_files_.find(path);
  if (special != special_files_.end()) return special->second;
  if (files_.count(path) != 0) return FileKind::kRegular;
  if (DirectoryExists(path) && !path.empty()) return FileKind::kDirectory;
  return FileKind::kNone;
}

std::string FakeEnv::ReadRegularFile(const std::string& given, std::uint64_t max_bytes) {
  const Lock lock(mutex_);
  const std::string path = Resolve(given);
  const FileKind kind = KindOf(path);
  if (kind != FileKind::kRegular && kind != FileKind::kNone) ThrowNotARegularFile(path, kind);
  std::string content = ReadFile(path);
  if (content.size() > max_bytes) ThrowLargerThan(path, max_bytes);
  return content;
}

std::optional<unsigned> FakeEnv::FileMode(const std::string& given) {
  const Lock lock(mutex_);
  const std::string path = Resolve(given);
  if (!PathExists(path)) return std::nullopt;
  const auto mode = modes_.find(path);
  if (mode != modes_.end()) return mode->second;
  return files_.count(path) != 0 ? 0600u : 0755u;
}

void FakeEnv::CreateDirectory(const std::string& given) {
  const Lock lock(mutex_);
  const std::string path = Resolve(given);
  CheckNoNul(path, "cannot create directory ");
  operations_.push_back("mkdir " + path);
  if (PathExists(path))
    throw SystemError("cannot create directory " + QuotedPath(path), "File exists");
  if (!DirectoryExists(ParentOf(path))) {
    throw SystemError("cannot create directory " + QuotedPath(path), "No such file or directory");
  }
  directories_.insert(path);
}

std::string FakeEnv::ReadFile(const std::string& given) {
  const Lock lock(mutex_);
  const std::string path = Resolve(given);
  CheckNoNul(path, "cannot read ");
  const auto failure = read_failures_.find(path);
  if (failure != read_failures_.end()) {
    throw SystemError("cannot read " + QuotedPath(path), failure->second);
  }
  const auto found = files_.find(path);
  if (found != files_.end()) return found->second;
  if (special_files_.count(path) != 0) {
    throw SystemError("cannot read " + QuotedPath(path),
                      "the test read a special file, which would wait for ever");
  }
  if (directories_.count(path) != 0) {
    throw SystemError("cannot read " + QuotedPath(path), "Is a directory");
  }
  throw SystemError("cannot read " + QuotedPath(path), "No such file or directory");
}

std::unique_ptr<WritableFile> FakeEnv::CreateFile(const std::string& given, CreateMode mode) {
  const Lock lock(mutex_);
  const std::string path = Resolve(given);
  CheckNoNul(path, "cannot create ");
  operations_.push_back("create " + path);
  const Fault* fault = FaultFor(path);
  if (fault != nullptr && !fault->create_reason.empty()) {
    throw SystemError("cannot create " + QuotedPath(path), fault->create_reason);
  }
  if (directories_.count(path) != 0) {
    throw SystemError("cannot create " + QuotedPath(path), "Is a directory");
  }
  if (!DirectoryExists(ParentOf(path))) {
    throw SystemError("cannot create " + QuotedPath(path), "No such file or directory");
  }
  if (mode == CreateMode::kExclusive && files_.count(path) != 0) throw AlreadyExists(path);
  files_[path].clear();
  synced_.erase(path);
  return std::make_unique<File>(*this, path);
}

void FakeEnv::RenameNoReplace(const std::string& given_from, const std::string& given_to) {
  const Lock lock(mutex_);
  const std::string from = Resolve(given_from);
  const std::string to = Resolve(given_to);
  const auto found = FileToRename(from, to);
  if (PathExists(to)) throw AlreadyExists(to);
  MoveFile(found, from, to);
}

std::map<std::string, std::string>::iterator FakeEnv::FileToRename(const std::string& from,
                                                                   const std::string& to) {
  CheckNoNul(from, "cannot rename ");
  CheckNoNul(to, "cannot rename ");
  operations_.push_back("rename " + from + " " + to);
  const std::string context = "cannot rename " + QuotedPath(from) + " to " + QuotedPath(to);
  const Fault* fault = FaultFor(from);
  if (fault != nullptr && !fault->rename_reason.empty()) {
    throw SystemError(context, fault->rename_reason);
  }
  const auto found = files_.find(from);
  if (found == files_.end()) throw SystemError(context, "No such file or directory");
  return found;
}

void FakeEnv::MoveFile(std::map<std::string, std::string>::iterator found, const std::string& from,
                       const std::string& to) {
  const bool synced = synced_.count(from) != 0;
  files_[to] = std::move(found->second);
  files_.erase(from);
  synced_.erase(from);
  synced_.erase(to);
  if (synced) synced_.insert(to);
}

std::unique_ptr<WritableFile> FakeEnv::OpenStandardOutput() {
  const Lock lock(mutex_);
  directories_.insert("/dev");
  // Standard output is appended to, never emptied.
  const std::string kept = files_[kStandardOutputPath];
  std::unique_ptr<WritableFile> file = CreateFile(kStandardOutputPath, CreateMode::kTruncate);
  file->Append(kept);
  file->Flush();
  return file;
}

void FakeEnv::RenameReplacing(const std::string& given_from, const std::string& given_to) {
  const Lock lock(mutex_);
  const std::string from = Resolve(given_from);
  const std::string to = Resolve(given_to);
  const auto found = FileToRename(from, to);
  const std::string context = "cannot rename " + QuotedPath(from) + " to " + QuotedPath(to);
  if (directories_.count(to) != 0) throw SystemError(context, "Is a directory");
  if (!DirectoryExists(to.substr(0, to.rfind('/')))) {
    throw SystemError(context, "No such file or directory");
  }
  MoveFile(found, from, to);
}

HostNameAnswer FakeEnv::LookUpHostName(const std::string& name) {
  const Lock lock(mutex_);
  return host_names_ ? host_names_(name) : HostNameAnswer::kFound;
}

void FakeEnv::RemoveFile(const std::string& given) {
  const Lock lock(mutex_);
  const std::string path = Resolve(given);
  CheckNoNul(path, "cannot remove ");
  operations_.push_back("remove " + path);
  if (files_.erase(path) == 0) {
    throw SystemError("cannot remove " + QuotedPath(path), directories_.count(path) != 0
                                                               ? "Is a directory"
                                                               : "No such file or directory");
  }
  synced_.erase(path);
}

}  // namespace quorvel
