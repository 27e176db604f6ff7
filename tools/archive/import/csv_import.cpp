#include "tools/archive/import/csv_import.h"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "src/text/ascii_case.h"
#include "src/text/shell_word.h"
#include "src/time/utc_time.h"
#include "tools/archive/import/import_line.h"
#include "tools/archive/import/repeated_hour.h"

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
std::string FoldedName(std::string_view name) { return AsciiLowerCase(name); }

// The archive's tags, read once before any sample is written: the
// writer may write on its own thread, so the archive is not asked while
// the file is read. Names are matched without regard to ASCII case, as the
// archive compares them.
class TagCache {
 public:
  explicit TagCache(ArchiveStore& archive) {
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

// A shown time as messages write it: as the file has it.
std::string ShownText(std::int64_t shown_us, ImportForm form) {
  std::string iso = FormatIsoTime(shown_us);
  iso.pop_back();  // the Z: a shown time has no zone
  if (form == ImportForm::kExport) iso[10] = ' ';
  return iso;
}

std::string IsoWithoutZone(std::int64_t shown_us) {
  std::string iso = FormatIsoTime(shown_us);
  iso.pop_back();
  return iso;
}

class FileImporter {
 public:
  FileImporter(ArchiveStore& archive, Env& env, std::string_view file_name,
               const ImportOptions& options)
      : archive_(archive),
        file_name_(file_name),
        options_(options),
        tags_(archive),
        writer_(archive.NewSampleWriter(options.replace)),
        bad_(file_name),
        converter_(env, options.bias_minutes, options.daylight_saving),
        separator_(env.PathSeparator()) {
    reading_.decimal_comma = options.decimal_comma;
    reading_.shown_to_utc = [this](std::int64_t shown_us, const std::string& written) {
      return ValueTime(shown_us, written);
    };
  }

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
    stored += StoreWaiting();
    if (!refused_) refused_ = writer_->Flush();
    if (refused_) bad_.Add(static_cast<std::size_t>(*refused_), DuplicateProblem(*refused_));
    if (bad_.any()) bad_.Throw();
    if (progress) progress(lines.offset(), stored);
    return stored;
  }

 private:
  // A row of the repeated hour, until the order of the rows tells its
  // instant.
  struct Waiting {
    const TagRecord* tag;
    std::int64_t shown_us;
    StoredValue value;  // views into the file's content
    StoredQuality quality;
  };

  // Reads one sample line and hands it to the writer, or keeps it until
  // its instant is known; a bad line is noted instead. Returns whether the
  // sample was handed over.
  bool Store(std::size_t number, std::string_view line, PlainLineParser& plain) {
    ImportLine sample;
    try {
      sample = Parse(line, plain);
    } catch (const Error& e) {
      bad_.Add(number, e.what());
      order_.Break();
      return false;
    }
    std::optional<std::int64_t> utc_us;
    try {
      utc_us = RowTime(number, sample);
    } catch (const Error& e) {
      bad_.Add(number, e.what());
      return false;
    }
    if (NoteTooLongName(number, sample.tag)) return false;
    const TagRecord* tag = tags_.Find(sample.tag);
    if (tag == nullptr) {
      NoteUnknownTag(number, sample.tag);
      return false;
    }
    StoredValue value;
    try {
      value = Convert(sample, *tag);
    } catch (const Error& e) {
      bad_.Add(number, e.what());
      return false;
    }
    if (!utc_us) {
      waiting_.emplace(number, Waiting{tag, sample.time_us, value, sample.quality});
      return false;
    }
    return Hand(number, *tag, *utc_us, value, sample.quality);
  }

  // Once a sample is refused the writer takes no more; the lines are
  // still read for the list of bad lines.
  bool Hand(std::size_t number, const TagRecord& tag, std::int64_t utc_us, const StoredValue& value,
            const StoredQuality& quality) {
    if (refused_) return false;
    refused_ = writer_->Add(tag.id, utc_us, value, quality, static_cast<std::int64_t>(number));
    return !refused_;
  }

  // The rows of the repeated hour, as far as their order tells their
  // instants; returns how many were handed over.
  std::int64_t StoreWaiting() {
    std::int64_t stored = 0;
    for (const RepeatedHourResolver::Outcome& outcome : order_.Finish()) {
      const auto found = waiting_.find(static_cast<std::size_t>(outcome.key));
      if (found == waiting_.end()) continue;  // refused for another reason
      const Waiting& row = found->second;
      if (!outcome.utc_us) {
        bad_.Add(found->first,
                 RepeatedHourProblem("the time " + ShownText(row.shown_us, ImportForm::kExport),
                                     outcome.why, IsoWithoutZone(row.shown_us), converter_, true));
        continue;
      }
      told_apart_.emplace(found->first, *outcome.utc_us);
      if (Hand(found->first, *row.tag, *outcome.utc_us, row.value, row.quality)) ++stored;
    }
    return stored;
  }

  // The UTC time of a row; nullopt when it waits for the order of the rows.
  // Throws Error when no instant, or two that nothing tells apart, show as
  // its time.
  std::optional<std::int64_t> RowTime(std::size_t number, const ImportLine& sample) {
    if (!sample.shown_time) return sample.time_us;
    const ShownInstants instants = converter_.Instants(sample.time_us);
    const bool by_order = header_.form == ImportForm::kExport && converter_.daylight_saving();
    if (by_order)
      order_.Add(sample.tag, static_cast<std::int64_t>(number), sample.time_us, instants);
    const std::string what = "the time " + ShownText(sample.time_us, header_.form);
    if (instants.count == 0) throw Error(SkippedHourProblem(what));
    if (instants.count == 1) return instants.first_us;
    if (by_order) return std::nullopt;
    throw Error(RepeatedHourProblem(what, "a plain file does not tell which instant it is",
                                    IsoWithoutZone(sample.time_us), converter_, false));
  }

  std::int64_t ValueTime(std::int64_t shown_us, const std::string& written) {
    const ShownInstants instants = converter_.Instants(shown_us);
    const std::string what = "the value " + written;
    if (instants.count == 0) throw Error(SkippedHourProblem(what));
    if (instants.count == 2) {
      throw Error(RepeatedHourProblem(what, "nothing tells which instant it is",
                                      IsoWithoutZone(shown_us), converter_,
                                      header_.form == ImportForm::kExport));
    }
    return instants.first_us;
  }

  ImportLine Parse(std::string_view line, PlainLineParser& plain) const {
    return header_.form == ImportForm::kExport ? ParseExportLine(line) : plain.Parse(line);
  }

  StoredValue Convert(const ImportLine& sample, const TagRecord& tag) const {
    try {
      return ConvertValue(sample.value, tag.type, reading_);
    } catch (const Error& e) {
      throw Error("tag '" + tag.name + "': " + e.what());
    }
  }

  // A tag name no settings file can hold is refused, also where an archive
  // holds it, as Quorvel could never export it: named once, at its first
  // line. True when the name is refused.
  bool NoteTooLongName(std::size_t number, std::string_view name) {
    const std::optional<std::string> problem = NameLengthProblem(name);
    if (!problem) return false;
    if (unknown_tags_.insert(FoldedName(name)).second) {
      bad_.Add(number, "the tag '" + std::string(name) + "' cannot be imported: " + *problem);
    }
    return true;
  }

  // A tag the archive lacks is named once, at its first line: its other
  // lines would only repeat the advice.
  void NoteUnknownTag(std::size_t number, std::string_view name) {
    if (!unknown_tags_.insert(FoldedName(name)).second) return;
    bad_.Add(number, "archive '" + archive_.path() + "' has no tag '" + std::string(name) +
                         "'; add it first with: quorvel-archive add-tag " +
                         CommandWord(archive_.path(), separator_) + " " +
                         CommandWord(name, separator_) + " TYPE");
  }

  // The refused line may lie before the current one, as samples are
  // written in groups: it is read again for the message.
  std::string DuplicateProblem(std::int64_t line_number) {
    LineReader lines(content_);
    std::string_view line;
    while (lines.Next(line) && lines.number() < static_cast<std::size_t>(line_number)) {
    }
    PlainLineParser plain(header_, options_.delimiter);
    const ImportLine sample = Parse(line, plain);
    std::int64_t utc_us = sample.time_us;
    const auto told = told_apart_.find(static_cast<std::size_t>(line_number));
    if (told != told_apart_.end()) {
      utc_us = told->second;
    } else if (sample.shown_time) {
      utc_us = converter_.Instants(sample.time_us).first_us;  // it had one instant
    }
    const TagRecord* tag = tags_.Peek(sample.tag);
    return "tag '" + (tag != nullptr ? tag->name : std::string(sample.tag)) + "' has a sample at " +
           FormatIsoTime(utc_us) +
           " already (stored before, or on an earlier line of this file); import with --replace "
           "to overwrite stored samples";
  }

  ArchiveStore& archive_;
  std::string_view file_name_;
  const ImportOptions& options_;
  TagCache tags_;
  std::unique_ptr<SampleWriter> writer_;
  BadLines bad_;
  ShownTimeConverter converter_;
  char separator_;  // the host's, for the advice's command words
  ValueReading reading_;
  RepeatedHourResolver order_;
  std::unordered_map<std::size_t, Waiting> waiting_;          // by line number
  std::unordered_map<std::size_t, std::int64_t> told_apart_;  // line number -> UTC
  std::optional<std::int64_t> refused_;                       // the line of a sample stored already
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

std::int64_t ImportCsv(ArchiveStore& archive, Env& env, std::string_view file_name,
                       std::string_view content, const ImportOptions& options,
                       const ImportProgress& progress) {
  archive.Begin();
  try {
    std::int64_t stored = 0;
    {
      FileImporter importer(archive, env, file_name, options);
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
