#include "src/text/ini_file.h"

#include <string>
#include <unordered_set>

#include "src/text/ascii_case.h"
#include "src/text/blanks.h"
#include "src/text/secure_wipe.h"

namespace quorvel {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string LowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = AsciiLower(c);
  return lower;
}

std::string_view Unquoted(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

std::string_view CutToValueLength(std::string_view value) {
  return value.substr(0, IniFile::kMaxValueLength);
}

// Calls `line_handler` for every line of `text`; CR LF, LF and a lone CR
// each end one line.
template <typename LineHandler>
void ForEachLine(std::string_view text, LineHandler&& line_handler) {
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      line_handler(text.substr(start));
      return;
    }
    line_handler(text.substr(start, end - start));
    start = end + 1;
    if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
}

// Wipes a string when the scope ends, however it ends.
class WipeOnExit {
 public:
  explicit WipeOnExit(std::string& secret) : secret_(secret) {}
  ~WipeOnExit() { SecureWipe(secret_); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  std::string& secret_;
};

void WipeEntry(IniFile::Entry& entry) noexcept {
  SecureWipe(entry.key);
  SecureWipe(entry.value);
}

// Appends to `entries`, growing the vector by hand so that the strings left
// behind in the old storage are wiped before it is freed (a short string
// is copied, not moved, and would otherwise stay in freed memory).
void AppendEntry(std::vector<IniFile::Entry>& entries, IniFile::Entry& entry) {
  if (entries.size() == entries.capacity()) {
    std::vector<IniFile::Entry> grown;
    grown.reserve(entries.empty() ? 8 : entries.size() * 2);
    for (IniFile::Entry& old : entries) {
      grown.push_back(std::move(old));
      WipeEntry(old);
    }
    entries.swap(grown);
  }
  entries.push_back(std::move(entry));
  WipeEntry(entry);
}

}  // namespace

IniFile::IniFile(std::string text) {
  const WipeOnExit wipe_text(text);
  std::string_view rest = text;
  if (rest.starts_with(kByteOrderMark)) rest.remove_prefix(kByteOrderMark.size());
  // Lower-case names of the sections seen so far, to find a repeated one
  // without comparing it against every earlier section.
  std::unordered_set<std::string> seen;
  Section* current = nullptr;  // null before the first section and in repeats
  int line_number = 0;
  ForEachLine(rest, [&](std::string_view raw_line) {
    ++line_number;
    const std::string_view line = TrimLeadingBlanks(raw_line);
    if (line.empty() || line.front() == ';') return;
    if (line.front() == '[') {
      const std::size_t close = line.find(']');
      if (close == std::string_view::npos) return;
      const std::string_view name = TrimBlanks(line.substr(1, close - 1));
      current = nullptr;
      if (seen.insert(LowerAscii(name)).second) {
        sections_.push_back({std::string(name), {}, line_number});
        current = &sections_.back();
      } else {
        repeated_.push_back({std::string(name), line_number});
      }
      return;
    }
    if (current == nullptr) return;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) return;
    const std::string_view key = TrimBlanks(line.substr(0, equals));
    if (key.empty()) return;
    const std::string_view value = TrimBlanks(line.substr(equals + 1));
    const std::string_view unquoted = Unquoted(value);
    Entry entry{std::string(key), std::string(CutToValueLength(unquoted)),
                unquoted.size() > kMaxValueLength, line_number};
    AppendEntry(current->entries, entry);
  });
}

IniFile::~IniFile() { Wipe(); }

IniFile& IniFile::operator=(IniFile&& other) noexcept {
  if (this != &other) {
    Wipe();
    sections_ = std::move(other.sections_);
    other.sections_.clear();
    repeated_ = std::move(other.repeated_);
    other.repeated_.clear();
  }
  return *this;
}

std::string IniFile::ReadIniValue(std::string_view section, std::string_view key,
                                  std::string_view default_value) const {
  const std::string_view wanted = TrimBlanks(key);
  for (const Entry& entry : Entries(section)) {
    if (!NamesMatch(entry.key, wanted)) continue;
    if (entry.value.empty()) break;
    return entry.value;
  }
  return std::string(CutToValueLength(default_value));
}

bool IniFile::ValueIsCut(std::string_view section, std::string_view key) const {
  const std::string_view wanted = TrimBlanks(key);
  for (const Entry& entry : Entries(section)) {
    if (NamesMatch(entry.key, wanted)) return !entry.value.empty() && entry.cut;
  }
  return false;
}

std::span<const IniFile::Entry> IniFile::Entries(std::string_view section) const {
  const Section* found = FindSection(TrimBlanks(section));
  if (found == nullptr) return {};
  return found->entries;
}

std::vector<IniFile::Heading> IniFile::Headings() const {
  std::vector<Heading> headings;
  headings.reserve(sections_.size());
  for (const Section& section : sections_) headings.push_back({section.name, section.line});
  return headings;
}

bool IniFile::NamesMatch(std::string_view a, std::string_view b) {
  return EqualsIgnoringAsciiCase(a, b);
}

const IniFile::Section* IniFile::FindSection(std::string_view name) const {
  for (const Section& section : sections_) {
    if (NamesMatch(section.name, name)) return &section;
  }
  return nullptr;
}

void IniFile::Wipe() noexcept {
  for (Section& section : sections_) {
    SecureWipe(section.name);
    for (Entry& entry : section.entries) WipeEntry(entry);
  }
  sections_.clear();
  for (Heading& heading : repeated_) SecureWipe(heading.name);
  repeated_.clear();
}

}  // namespace quorvel
