#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "src/export/export_format.h"
#include "src/historian/value.h"
#include "src/platform/env.h"
#include "src/text/file_text.h"
#include "src/time/timestamp.h"

namespace quorvel {

// Removes every backslash, slash, colon, asterisk, question mark, double
// quotation mark, less-than sign, greater-than sign and vertical bar.
std::string RemoveIllegalChars(std::string_view text);

// The longest file name, in bytes, the export writes: the limit of a name
// in the file systems Quorvel runs on (NAME_MAX on Linux).
inline constexpr std::size_t kMaxExportNameBytes = 255;

// The export file name for a tag created at `created`:
// yyyyMMdd_HHmmss_ + tag, with the illegal characters removed, + ".csv".
// A name whose ".part" form would be longer than kMaxExportNameBytes is cut
// before ".csv" to fit, at the start of a UTF-8 character (the tag keeps
// 230 bytes at most); the rows of the file still carry the whole name. Two
// tags may then share a name: a name that is taken is never overwritten
// (see ExportFile).
std::string ExportFileName(const CivilTime& created, std::string_view tag_name);

// Whether the final path of an export file is held by a file on its way to
// that name (one being completed on another thread): such a name is taken
// although nothing may be on disk under it yet.
using NameHeld = std::function<bool(const std::string& final_path)>;

// One tag's export file. It is written under its final name plus ".part"
// and gets its final name only in Complete, so a file under a ".csv" name is
// always whole. An existing file is never replaced: when the name is taken
// (as a .csv or a .part), the name of the next second is used.
class ExportFile {
 public:
  static constexpr std::string_view kHeader = kExportHeaderLine;
  static constexpr std::string_view kPartSuffix = kExportPartSuffix;

  // Creates the file in `output_dir` and writes the header line. Throws
  // Error when the file cannot be created. `held` (may be empty) names the
  // files still on their way to their final names. The lines' text (the
  // tag's name, text values) is written by `text` (fileEncoding); the file's
  // name is made from the tag's name as it is.
  static std::unique_ptr<ExportFile> Create(Env& env, std::string_view output_dir,
                                            std::string_view tag_name, const NameHeld& held = {},
                                            FileTextEncoder text = {});
  ~ExportFile();
  ExportFile(const ExportFile&) = delete;
  ExportFile& operator=(const ExportFile&) = delete;

  // A file for a tag whose turn has not come yet: it is written under a
  // hidden staging name in `output_dir` (".quorvel-staging-KEY-n", n
  // counting up from 0 past names that are taken) and gets its .part name
  // only in Claim. Throws Error when it cannot be created.
  static std::unique_ptr<ExportFile> CreateStaging(Env& env, std::string_view output_dir,
                                                   std::string_view tag_name, std::string_view key,
                                                   FileTextEncoder text = {});

  // Appends one sample line. Throws Error when the write fails.
  void WriteSample(Timestamp time, const Value& value, const Value& quality);
  // Hands every line written so far to the system. Throws Error when the
  // write fails.
  void FinishWriting();
  // Hands over what is left, syncs and closes the file, then gives it its
  // final name. Throws Error on any failure; the rows then stay in the
  // .part file. May be called from another thread than the writes were,
  // once they are done.
  void Complete();
  // Hands every line to the system and lets go of the line buffer, keeping
  // the file open for Complete: for a file that waits for its turn, whose
  // sync is left to the completer. No more lines may be written. Throws
  // Error when the write fails.
  void Park();
  // REQUIRES: a staging file (see CreateStaging). Gives it its .part name by
  // the naming rules of Create, at the current time. Throws Error when the
  // rename fails for another reason than a taken name; the file then keeps
  // its staging name.
  void Claim(const NameHeld& held);
  // Closes the file and removes it when it still has its staging name (the
  // run ended before its tag's turn). Errors are ignored.
  void Discard() noexcept;
  // After a failure elsewhere: hands the rows written so far to the system
  // and closes the .part file. Errors are ignored, as the run is already
  // ending with one.
  void Abandon() noexcept;

  // Whether a character of the lines written so far was one the file's
  // encoding cannot hold, and was written as '?'.
  bool replaced_characters() const { return replaced_characters_; }

  // Empty for a staging file before Claim.
  const std::string& final_path() const { return final_path_; }
  const std::string& part_path() const { return part_path_; }
  // Empty once the file has its .part name.
  const std::string& staging_path() const { return staging_path_; }

 private:
  ExportFile(Env& env, std::unique_ptr<WritableFile> file, std::string_view output_dir,
             std::string_view tag_name, FileTextEncoder text);
  void WriteLine(Timestamp time, const Value& value, const Value& quality);
  // A text value as the file's encoding holds it, its text kept in
  // `storage`; any other value as it is.
  Value InFileText(const Value& value, std::string& storage);
  void SetFinalPath(std::string final_path);

  Env& env_;
  std::unique_ptr<WritableFile> file_;
  std::string output_dir_;
  std::string tag_name_;
  std::string final_path_;
  std::string part_path_;
  std::string staging_path_;
  // Hands the lines staged so far to the file, at most once each.
  void HandOver();

  std::string line_prefix_;           // "tag","
  std::string staged_;                // lines not yet handed to the file
  std::size_t staged_size_ = 0;       // bytes of staged_ in use
  TimestampWriter timestamp_writer_;  // rows of one day share their date text
  bool finished_ = false;
  bool claimed_ = false;  // a staging file that got its .part name
  FileTextEncoder text_;
  bool replaced_characters_ = false;
  std::string encoded_value_;  // InFileText's storage, a row's each
  std::string encoded_quality_;
};

}  // namespace quorvel
