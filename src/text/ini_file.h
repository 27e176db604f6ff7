#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// A settings file in the classic sectioned form, parsed once from its text:
//
//   ; a comment
//   [General]
//   outputDir = "/data/export"
//
// - A line whose first non-blank character is `[` and that holds a `]`
//   opens the section named by the text between them; text after the `]`
//   is ignored. A `[` line without `]` is ignored.
// - Inside a section, a line with `=` gives the key before the first `=`
//   and the value after it; other lines are ignored, and so are lines
//   before the first section.
// - A line whose first non-blank character is `;` is a comment; a `;` later
//   in a line is part of the value.
// - Blanks (spaces, not tabs) around section names, keys and values are
//   ignored. A value enclosed in a matching pair of `"` or `'` is taken
//   without them (blanks inside the quotes are kept). Values are then cut
//   to their first 254 bytes.
// - Names are matched without regard to ASCII letter case. Of several
//   sections of one name only the first is used, and within it the first
//   key of a name.
// - CR LF, LF and a lone CR all end a line; a UTF-8 byte order mark at the
//   start is skipped. Any other byte (NUL, invalid UTF-8) is an ordinary
//   character.
// Parsing takes time and memory linear in the text and never fails.
//
// Every stored name and value is wiped from memory when the IniFile is
// destroyed or assigned to, as the file may hold a password; the strings
// ReadIniValue returns are the caller's to wipe.
class IniFile {
 public:
  // The longest value ReadIniValue returns, in bytes.
  static constexpr std::size_t kMaxValueLength = 254;

  struct Entry {
    std::string key;    // blanks around it removed
    std::string value;  // unquoted and cut; empty when the file gives none
    bool cut = false;   // the file's value was longer than kMaxValueLength
    int line = 0;       // the line of the file that gives it, counted from 1
  };

  // A section as the file opens it: its name and the line of its heading.
  struct Heading {
    std::string name;
    int line = 0;
  };

  IniFile() = default;
  // Parses `text`, then wipes the caller's text handed over by value.
  explicit IniFile(std::string text);
  ~IniFile();
  IniFile(IniFile&& other) noexcept = default;
  IniFile& operator=(IniFile&& other) noexcept;
  IniFile(const IniFile&) = delete;
  IniFile& operator=(const IniFile&) = delete;

  // The value of `key` in `section`. A missing section or key, or a key
  // with an empty value, gives `default_value` cut to its first 254 bytes.
  // Blanks around the section and key asked for do not matter either.
  std::string ReadIniValue(std::string_view section, std::string_view key,
                           std::string_view default_value) const;

  // Whether the value ReadIniValue gives for `key` was cut from a longer
  // one in the file.
  bool ValueIsCut(std::string_view section, std::string_view key) const;

  // The entries of `section` in file order, duplicate keys included; empty
  // when there is no such section. Valid until the IniFile changes.
  std::span<const Entry> Entries(std::string_view section) const;

  // The sections in file order (a repeated one only where it first
  // appears). Valid until the IniFile changes.
  std::vector<Heading> Headings() const;
  // The headings of sections the file opens again after their first
  // heading (whose keys are not read), in file order.
  const std::vector<Heading>& RepeatedHeadings() const { return repeated_; }

  // True when the two names are equal without regard to ASCII letter case.
  static bool NamesMatch(std::string_view a, std::string_view b);

 private:
  struct Section {
    std::string name;
    std::vector<Entry> entries;
    int line = 0;
  };

  const Section* FindSection(std::string_view name) const;
  void Wipe() noexcept;

  std::vector<Section> sections_;
  std::vector<Heading> repeated_;
};

}  // namespace quorvel
