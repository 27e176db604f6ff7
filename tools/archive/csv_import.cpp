#include "tools/archive/csv_import.h"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "tools/archive/import_line.h"
#include "tools/archive/sample_inserter.h"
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

// A tag name as the archive compares it: without regard to ASCII case.
std::string FoldedName(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return folded;
}

// The archive's tags, read once before any sample is written: the
// inserter writes on its own thread, so the database is not asked while
// the file is read. Names are matched without regard to ASCII case, as the
// archive compares them.
class TagCache {
 public:
  explicit TagCache(ArchiveFile& archive) {
    for (TagRecord& tag : archive.Tags()) {
      std::string key = FoldedName(tag.name);
      tags_.emplace(std::move(key), std::move(tag));
    }
  }

  // nullptr when the archive has no such tag.
  const TagRecord* Peek(std::string_view name) const {
    const auto found = tags_.find(FoldedName(name));
    return found == tags_.end() ? nullptr : &found->second;
  }
  // As Peek, quicker for a run of lines of one tag.
  const TagRecord* Find(std::string_view name) {
    if (last_ != nullptr && name == last_name_) return last_;
    last_name_.assign(name);
    const auto found = tags_.find(FoldedName(name));
    last_ = found == tags_.end() ? nullptr : &found->second;
    return last_;
  }

 private:
  std::unordered_map<std::string, TagRecord> tags_;
  std::string last_name_;
  const TagRecord* last_ = nullptr;
};

std::string Problem(std::string_view file, std::size_t line, const std::string& what) {
  return std::string(file) + ":" + std::to_string(line) + ": " + what;
}

// The bad lines of a file: the first kMaxListedBadLines by line number are
// described, the rest counted.
class BadLines {
 public:
  explicit BadLines(std::string_view file) : file_(file) {}

  bool any() const { return count_ > 0; }

  void Add(std::size_t line, std::string what) {
    ++count_;
    listed_.emplace_back(line, std::move(what));
    // Lines come in order, but for a stored sample found later; one more
    // than the limit is kept until it is known which one goes.
    std::sort(listed_.begin(), listed_.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    if (listed_.size() > kMaxListedBadLines) listed_.pop_back();
  }

  [[noreturn]] void Throw() const {
    std::vector<std::string> problems;
    for (const auto& [line, what] : listed_) problems.push_back(Problem(file_, line, what));
    if (count_ > listed_.size()) {
      const std::size_t more = count_ - listed_.size();
      problems.push_back(std::string(file_) + ": and " + std::to_string(more) + " more bad " +
                         (more == 1 ? "line" : "lines"));
    }
    throw ImportRejected(std::move(problems));
  }

 private:
  std::string_view file_;
  std::vector<std::pair<std::size_t, std::string>> listed_;
  std::size_t count_ = 0;
};

class FileImporter {
 public:
  FileImporter(ArchiveFile& archive, std::string_view file_name, const ImportOptions& options)
      : archive_(archive),
        file_name_(file_name),
        options_(options),
        tags_(archive),
        inserter_(archive, options.replace),
        bad_(file_name) {}

  std::int64_t Run(std::string_view content, const ImportProgress& progress) {
    content_ = content;
    LineReader lines(content);
    std::string_view line;
    if (!lines.Next(line)) {
      throw ImportRejected(std::string(file_name_) +
                           ": the file is empty; an import file starts with a header line");
    }
    try {
      header_ = ParseImportHeader(line, options_.delimiter);
    } catch (const Error& e) {
      throw ImportRejected(Problem(file_name_, lines.number(), e.what()));
    }
    PlainLineParser plain(header_, options_.delimiter);
    std::int64_t stored = 0;
    while (lines.Next(line)) {
      if (line.empty()) continue;
      if (Store(lines.number(), line, plain) && ++stored % kProgressEvery == 0 && progress) {
        progress(lines.offset(), stored);
      }
    }
    if (!refused_) refused_ = inserter_.Flush();
    if (refused_) bad_.Add(static_cast<std::size_t>(*refused_), DuplicateProblem(*refused_));
    if (bad_.any()) bad_.Throw();
    if (progress) progress(lines.offset(), stored);
    return stored;
  }

 private:
  // Reads one sample line and hands it to the inserter; a bad line is noted
  // instead. Returns whether the sample was stored.
  bool Store(std::size_t number, std::string_view line, PlainLineParser& plain) {
    const TagRecord* tag = nullptr;
    ImportLine sample;
    StoredValue value;
    try {
      sample = Parse(line, plain);
      tag = tags_.Find(sample.tag);
      if (tag == nullptr) {
        NoteUnknownTag(number, sample.tag);
        return false;
      }
      value = Convert(sample, *tag);
    } catch (const Error& e) {
      bad_.Add(number, e.what());
      return false;
    }
    // Once a sample is refused the inserter takes no more; the lines are
    // still read for the list of bad lines.
    if (refused_) return false;
    refused_ = inserter_.Add(tag->id, sample.time_us, value, sample.quality,
                             static_cast<std::int64_t>(number));
    return !refused_;
  }

  ImportLine Parse(std::string_view line, PlainLineParser& plain) const {
    return header_.form == ImportForm::kExport ? ParseExportLine(line, options_.bias_minutes)
                                               : plain.Parse(line);
  }

  StoredValue Convert(const ImportLine& sample, const TagRecord& tag) const {
    try {
      return ConvertValue(sample.value, tag.type, ValueReading{options_.decimal_comma});
    } catch (const Error& e) {
      throw Error("tag '" + tag.name + "': " + e.what());
    }
  }

  // A tag the archive lacks is named once, at its first line: its other
  // lines would only repeat the advice.
  void NoteUnknownTag(std::size_t number, std::string_view name) {
    if (!unknown_tags_.insert(FoldedName(name)).second) return;
    bad_.Add(number, "archive '" + archive_.path() + "' has no tag '" + std::string(name) +
                         "'; add it first with: quorvel-archive add-tag " + archive_.path() + " " +
                         std::string(name) + " TYPE");
  }

  // The refused line may lie before the current one, as samples are
  // written in groups: it is read again for the message.
  std::string DuplicateProblem(std::int64_t line_number) const {
    LineReader lines(content_);
    std::string_view line;
    while (lines.Next(line) && lines.number() < static_cast<std::size_t>(line_number)) {
    }
    PlainLineParser plain(header_, options_.delimiter);
    const ImportLine sample = Parse(line, plain);
    const TagRecord* tag = tags_.Peek(sample.tag);
    return "tag '" + (tag != nullptr ? tag->name : std::string(sample.tag)) + "' has a sample at " +
           FormatIsoTime(sample.time_us) +
           " already (stored before, or on an earlier line of this file); import with --replace "
           "to overwrite stored samples";
  }

  ArchiveFile& archive_;
  std::string_view file_name_;
  const ImportOptions& options_;
  TagCache tags_;
  SampleInserter inserter_;
  BadLines bad_;
  std::optional<std::int64_t> refused_;  // the line of a sample stored already
  std::unordered_set<std::string> unknown_tags_;
  std::string_view content_;
  ImportHeader header_;
};

}  // namespace

ImportRejected::ImportRejected(std::vector<std::string> problems)
    : Error([&] {
        std::string text;
        for (const std::string& problem : problems) text += (text.empty() ? "" : "\n") + problem;
        return text;
      }()),
      problems_(std::move(problems)) {}

std::int64_t ImportCsv(ArchiveFile& archive, std::string_view file_name, std::string_view content,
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
