#include "tools/archive/csv_import.h"

#include <string>
#include <unordered_map>

#include "tools/archive/import_line.h"
#include "tools/archive/utc_time.h"

namespace quorvel {
namespace {

constexpr std::int64_t kProgressEvery = 1 << 16;

// Hands out the lines of a text without their line ends (LF or CR LF).
class LineReader {
 public:
  explicit LineReader(std::string_view text) : text_(text) {}

  bool Next(std::string_view& line) {
    if (at_ >= text_.size()) return false;
    std::size_t end = text_.find('\n', at_);
    if (end == std::string_view::npos) end = text_.size();
    line = text_.substr(at_, end - at_);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    at_ = end + 1;
    ++number_;
    return true;
  }
  std::size_t number() const { return number_; }
  std::size_t offset() const { return at_ < text_.size() ? at_ : text_.size(); }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
  std::size_t number_ = 0;
};

// The archive's tags, read once before any sample is written: the
// writer may write on its own thread, so the archive is not asked while
// the file is read. Names are matched without regard to ASCII case, as the
// archive compares them.
class TagCache {
 public:
  explicit TagCache(ArchiveStore& archive) {
    for (TagRecord& tag : archive.Tags()) {
      std::string key = Folded(tag.name);
      tags_.emplace(std::move(key), std::move(tag));
    }
  }

  // nullptr when the archive has no such tag.
  const TagRecord* Find(std::string_view name) {
    if (last_ != nullptr && name == last_name_) return last_;
    last_name_.assign(name);
    const auto found = tags_.find(Folded(name));
    last_ = found == tags_.end() ? nullptr : &found->second;
    return last_;
  }

 private:
  static std::string Folded(std::string_view name) {
    std::string folded(name);
    for (char& c : folded) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return folded;
  }

  std::unordered_map<std::string, TagRecord> tags_;
  std::string last_name_;
  const TagRecord* last_ = nullptr;
};

ImportRejected Rejected(std::string_view file, const LineReader& lines, const std::string& what) {
  return ImportRejected(std::string(file) + ":" + std::to_string(lines.number()) + ": " + what);
}

// Runs a step of the current line; an Error becomes ImportRejected naming
// the file and the line.
template <typename Step>
auto OnLine(std::string_view file, const LineReader& lines, Step step) {
  try {
    return step();
  } catch (const ImportRejected&) {
    throw;
  } catch (const Error& e) {
    throw Rejected(file, lines, e.what());
  }
}

class FileImporter {
 public:
  FileImporter(ArchiveStore& archive, std::string_view file_name, const ImportOptions& options)
      : archive_(archive),
        file_name_(file_name),
        options_(options),
        tags_(archive),
        writer_(archive.NewSampleWriter(options.replace)) {}

  std::int64_t Run(std::string_view content, const ImportProgress& progress) {
    content_ = content;
    LineReader lines(content);
    std::string_view line;
    if (!lines.Next(line)) {
      throw ImportRejected(std::string(file_name_) +
                           ": the file is empty; an import file starts with a header line");
    }
    header_ = OnLine(file_name_, lines, [&] { return ParseImportHeader(line); });
    const ImportHeader& header = header_;
    PlainLineParser plain(header);
    std::int64_t stored = 0;
    while (lines.Next(line)) {
      if (line.empty()) continue;
      const ImportLine sample = OnLine(file_name_, lines, [&] {
        return header.form == ImportForm::kExport ? ParseExportLine(line, options_.bias_minutes)
                                                  : plain.Parse(line);
      });
      Store(lines, sample);
      if (++stored % kProgressEvery == 0 && progress) progress(lines.offset(), stored);
    }
    if (const auto refused = writer_->Flush()) ThrowDuplicate(*refused);
    if (progress) progress(lines.offset(), stored);
    return stored;
  }

 private:
  void Store(const LineReader& lines, const ImportLine& sample) {
    const TagRecord* tag = tags_.Find(sample.tag);
    if (tag == nullptr) {
      throw Rejected(file_name_, lines,
                     "archive '" + archive_.path() + "' has no tag '" + std::string(sample.tag) +
                         "'; add it first with: quorvel-archive " + "add-tag " + archive_.path() +
                         " " + std::string(sample.tag) + " TYPE");
    }
    const StoredValue value = OnLine(file_name_, lines, [&] {
      try {
        return ConvertValue(sample.value, tag->type);
      } catch (const Error& e) {
        throw Error("tag '" + tag->name + "': " + e.what());
      }
    });
    const auto refused = writer_->Add(tag->id, sample.time_us, value, sample.quality,
                                      static_cast<std::int64_t>(lines.number()));
    if (refused) ThrowDuplicate(*refused);
  }

  // The refused line may lie before the current one, as samples are
  // written in groups: it is read again for the message.
  [[noreturn]] void ThrowDuplicate(std::int64_t line_number) {
    LineReader lines(content_);
    std::string_view line;
    while (lines.Next(line) && lines.number() < static_cast<std::size_t>(line_number)) {
    }
    PlainLineParser plain(header_);
    const ImportLine sample = header_.form == ImportForm::kExport
                                  ? ParseExportLine(line, options_.bias_minutes)
                                  : plain.Parse(line);
    const TagRecord* tag = tags_.Find(sample.tag);
    throw Rejected(file_name_, lines,
                   "tag '" + (tag != nullptr ? tag->name : std::string(sample.tag)) +
                       "' has a sample at " + FormatIsoTime(sample.time_us) +
                       " already (stored before, or on an earlier line of this file); "
                       "import with --replace to overwrite stored samples");
  }

  ArchiveStore& archive_;
  std::string_view file_name_;
  const ImportOptions& options_;
  TagCache tags_;
  std::unique_ptr<SampleWriter> writer_;
  std::string_view content_;
  ImportHeader header_;
};

}  // namespace

std::int64_t ImportCsv(ArchiveStore& archive, std::string_view file_name, std::string_view content,
                       const ImportOptions& options, const ImportProgress& progress) {
  archive.Begin();
  try {
    std::int64_t stored = 0;
    {
      FileImporter importer(archive, file_name, options);
      stored = importer.Run(content, progress);
    }
    archive.Commit();
    return stored;
  } catch (...) {
    archive.Rollback();
    throw;
  }
}

}  // namespace quorvel
