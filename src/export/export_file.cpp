#include "src/export/export_file.h"

#include <cstdio>
#include <cstring>

#include "src/export/value_text.h"
#include "src/platform/error.h"
#include "src/text/utf8.h"

namespace quorvel {
namespace {

// How far the name search moves on before it gives up: a day of seconds is
// far more than two runs can take in one directory.
constexpr int kMaxNameAttempts = 86'400;

// Lines are formatted in place into a staging buffer of this size and handed
// to the file in chunks: one call into the file per chunk instead of one per
// line. Measured with the micro-benchmarks (BM_ExportLineBuffered), a line
// of a float tag costs about 420 instructions and 41 ns this way, against
// 810 instructions and 75 ns when each line is built in a string of its own
// and appended to the file.
constexpr std::size_t kStagingBytes = 64 * 1024;

CivilTime AddSeconds(const CivilTime& value, int seconds) {
  return CivilFromTimestamp(
      Timestamp{TimestampFromCivil(value).micros + seconds * kMicrosPerSecond});
}

bool IsUtf8Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Cuts `name` to at most `limit` bytes, and further back to the start of a
// UTF-8 character, so that no character is cut in two. Bytes that are not
// UTF-8 are taken as they are: the cut only never lands inside a sequence.
void CutToNameLength(std::string& name, std::size_t limit) {
  if (name.size() <= limit) return;
  std::size_t end = limit;
  // A character has at most four bytes: past three continuation bytes the
  // bytes are no UTF-8 and may be cut anywhere.
  for (int back = 0; back < 3 && end > 0 && IsUtf8Continuation(name[end]); ++back) --end;
  if (IsUtf8Continuation(name[end])) end = limit;
  name.resize(end);
}

std::string JoinDirectory(std::string_view directory, std::string_view name, char separator) {
  std::string path(directory);
  path += separator;
  path += name;
  return path;
}

}  // namespace

std::string RemoveIllegalChars(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '\\':
      case '/':
      case ':':
      case '*':
      case '?':
      case '"':
      case '<':
      case '>':
      case '|':
        break;
      default:
        result += c;
    }
  }
  return result;
}

std::string ExportFileName(const CivilTime& created, std::string_view tag_name) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d_%02d%02d%02d_", created.year, created.month,
                created.day, created.hour, created.minute, created.second);
  std::string name = stamp;
  name += tag_name;
  name = RemoveIllegalChars(name);
  CutToNameLength(name,
                  kMaxExportNameBytes - kExportSuffix.size() - ExportFile::kPartSuffix.size());
  name += kExportSuffix;
  return name;
}

namespace {

// Finds the export name of a tag created now: the name of the current second
// or, while that is taken, of a later one. `take` tries to take the name's
// .part path and throws AlreadyExists when it is taken. Returns the final
// path taken.
std::string TakeExportName(Env& env, std::string_view output_dir, std::string_view tag_name,
                           const NameHeld& held,
                           const std::function<void(const std::string& part_path)>& take) {
  const CivilTime now = env.LocalNow();
  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    std::string final_path = JoinDirectory(
        output_dir, ExportFileName(AddSeconds(now, attempt), tag_name), env.PathSeparator());
    // Held first, then on disk: a held file that gets its name after the
    // first test is found by the second; the other order could miss it
    // between the two, and the exclusive take below would then succeed on
    // the .part that the rename had just freed.
    if (held && held(final_path)) continue;
    if (env.PathExists(final_path)) continue;
    try {
      take(final_path + std::string(ExportFile::kPartSuffix));
    } catch (const AlreadyExists&) {
      continue;
    }
    return final_path;
  }
  throw Error("cannot create an export file for tag '" + std::string(tag_name) + "' in '" +
              std::string(output_dir) + "': every name of the next day is taken");
}

// How many staging names are tried before giving up: far more than the
// runs that can share an output directory leave behind.
constexpr int kMaxStagingAttempts = 10'000;

}  // namespace

std::unique_ptr<ExportFile> ExportFile::Create(Env& env, std::string_view output_dir,
                                               std::string_view tag_name, const NameHeld& held,
                                               FileTextEncoder text) {
  std::unique_ptr<WritableFile> file;
  std::string final_path =
      TakeExportName(env, output_dir, tag_name, held, [&](const std::string& part_path) {
        file = env.CreateFile(part_path, CreateMode::kExclusive);
      });
  std::unique_ptr<ExportFile> export_file(
      new ExportFile(env, std::move(file), output_dir, tag_name, text));
  export_file->SetFinalPath(std::move(final_path));
  export_file->file_->Append(kHeader);
  return export_file;
}

std::unique_ptr<ExportFile> ExportFile::CreateStaging(Env& env, std::string_view output_dir,
                                                      std::string_view tag_name,
                                                      std::string_view key, FileTextEncoder text) {
  for (int attempt = 0; attempt < kMaxStagingAttempts; ++attempt) {
    const std::string path = JoinDirectory(
        output_dir, ".quorvel-staging-" + std::string(key) + "-" + std::to_string(attempt),
        env.PathSeparator());
    std::unique_ptr<WritableFile> file;
    try {
      file = env.CreateFile(path, CreateMode::kExclusive);
    } catch (const AlreadyExists&) {
      continue;
    }
    std::unique_ptr<ExportFile> export_file(
        new ExportFile(env, std::move(file), output_dir, tag_name, text));
    export_file->staging_path_ = path;
    export_file->file_->Append(kHeader);
    return export_file;
  }
  throw Error("cannot create a staging file for tag '" + std::string(tag_name) + "' in '" +
              std::string(output_dir) + "': every staging name is taken");
}

void ExportFile::SetFinalPath(std::string final_path) {
  final_path_ = std::move(final_path);
  part_path_ = final_path_ + std::string(kPartSuffix);
}

ExportFile::ExportFile(Env& env, std::unique_ptr<WritableFile> file, std::string_view output_dir,
                       std::string_view tag_name, FileTextEncoder text)
    : env_(env), file_(std::move(file)), output_dir_(output_dir), tag_name_(tag_name), text_(text) {
  line_prefix_ = '"';
  line_prefix_ += text_.ForFile(tag_name, replaced_characters_);
  line_prefix_ += "\",\"";
  staged_.resize(kStagingBytes);
}

namespace {

// Whether the value is written the same in every encoding: no text, or
// ASCII text (as a quality's "Good" is).
bool SameInEveryEncoding(const Value& value) {
  const std::string_view* text = std::get_if<std::string_view>(&value);
  return text == nullptr || IsAscii(*text);
}

}  // namespace

Value ExportFile::InFileText(const Value& value, std::string& storage) {
  if (SameInEveryEncoding(value)) return value;
  storage = text_.ForFile(std::get<std::string_view>(value), replaced_characters_);
  return std::string_view(storage);
}

ExportFile::~ExportFile() { Abandon(); }

void ExportFile::WriteSample(Timestamp time, const Value& value, const Value& quality) {
  if (text_.is_utf8() || (SameInEveryEncoding(value) && SameInEveryEncoding(quality))) {
    WriteLine(time, value, quality);
    return;
  }
  WriteLine(time, InFileText(value, encoded_value_), InFileText(quality, encoded_quality_));
}

void ExportFile::WriteLine(Timestamp time, const Value& value, const Value& quality) {
  // The line is "tag","yyyy-MM-dd HH:mm:ss",value,quality CR LF. Once the
  // longest line these fields can make no longer fits behind the staged
  // lines, they are handed over; a line with long texts grows the buffer.
  const std::size_t most = line_prefix_.size() + kMaxTimestampTextChars + 2 +
                           MaxValueTextSize(value) + 1 + MaxValueTextSize(quality) + 2;
  if (staged_.size() - staged_size_ < most) {
    HandOver();
    if (staged_.size() < most) staged_.resize(most);
  }
  char* p = staged_.data() + staged_size_;
  std::memcpy(p, line_prefix_.data(), line_prefix_.size());
  p += line_prefix_.size();
  p = timestamp_writer_.Write(p, time);
  *p++ = '"';
  *p++ = ',';
  p = WriteValueText(p, value);
  *p++ = ',';
  p = WriteValueText(p, quality);
  *p++ = '\r';
  *p++ = '\n';
  staged_size_ = static_cast<std::size_t>(p - staged_.data());
}

void ExportFile::HandOver() {
  if (staged_size_ == 0) return;
  // Forgotten before the call: lines a failed write took in part are not
  // offered again.
  const std::size_t size = staged_size_;
  staged_size_ = 0;
  file_->Append(std::string_view(staged_.data(), size));
}

void ExportFile::FinishWriting() {
  HandOver();
  file_->Flush();
}

void ExportFile::Complete() {
  finished_ = true;
  try {
    HandOver();
    file_->Sync();
    file_->Close();
  } catch (const SystemError& error) {
    // A staging file was opened under its staging name, which the system's
    // errors name; its rows are under the .part name now.
    if (!claimed_) throw;
    throw SystemError("cannot write " + QuotedPath(part_path_), error.reason());
  }
  try {
    env_.RenameNoReplace(part_path_, final_path_);
  } catch (const AlreadyExists&) {
    throw Error("cannot give the export file its name '" + final_path_ +
                "': another file took that name meanwhile; the rows are kept in '" + part_path_ +
                "'");
  }
}

void ExportFile::Park() {
  FinishWriting();
  std::string().swap(staged_);
}

void ExportFile::Claim(const NameHeld& held) {
  SetFinalPath(TakeExportName(
      env_, output_dir_, tag_name_, held,
      [this](const std::string& part_path) { env_.RenameNoReplace(staging_path_, part_path); }));
  staging_path_.clear();
  claimed_ = true;
}

void ExportFile::Discard() noexcept {
  Abandon();
  if (staging_path_.empty()) return;
  try {
    env_.RemoveFile(staging_path_);
  } catch (...) {
    // The run is ending; a staging file left behind is hidden and never
    // taken for an export.
  }
}

void ExportFile::Abandon() noexcept {
  if (finished_) return;
  finished_ = true;
  // The run is already ending with the error that brought us here; the file
  // is closed even when its last lines cannot be written.
  if (file_ == nullptr) return;
  try {
    HandOver();
  } catch (...) {
  }
  try {
    file_->Close();
  } catch (...) {
  }
}

}  // namespace quorvel
