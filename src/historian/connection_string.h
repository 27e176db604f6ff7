#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// The properties of an OLE DB connection string ("Provider=...;Data
// Source=...;User Id=...;Password=..."), looked up by keyword without regard
// to case.
//
// Because a connection string carries a password, the properties wipe every
// value and keyword from memory when they are destroyed or replaced.
class ConnectionProperties {
 public:
  ConnectionProperties() = default;
  ~ConnectionProperties();
  ConnectionProperties(ConnectionProperties&& other) noexcept = default;
  ConnectionProperties& operator=(ConnectionProperties&& other) noexcept;
  ConnectionProperties(const ConnectionProperties&) = delete;
  ConnectionProperties& operator=(const ConnectionProperties&) = delete;

  // The value slot of a keyword, created empty when the keyword is new; the
  // old value of a keyword given before (in any case) is wiped and cleared,
  // so the last of duplicates wins. Writing into the slot avoids leaving
  // temporary copies of a secret behind. The reference stays valid until
  // the next call or destruction.
  std::string& ValueFor(std::string_view keyword);
  void Set(std::string_view keyword, std::string_view value) { ValueFor(keyword).assign(value); }
  // The value of a keyword, or nullptr when the string does not name it. The
  // pointer stays valid until the next Set or destruction.
  const std::string* Find(std::string_view keyword) const;
  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::string keyword;
    std::string value;
  };
  // Entries live on the heap so that growing the vector moves pointers, not
  // the strings: a moved short string would leave its bytes behind.
  std::vector<std::unique_ptr<Entry>> entries_;
};

// Parses a connection string by the OLE DB rules:
// - `keyword=value` entries separated by `;`; empty entries are skipped;
// - blanks around keywords and around unquoted values are removed;
// - `==` inside a keyword stands for a literal `=`;
// - a value may be enclosed in `"` or `'`; inside, that quote is doubled;
//   only blanks may follow the closing quote before the next `;`;
// - an unquoted value runs to the next `;`;
// - the last of duplicate keywords wins.
// Throws Error for a malformed string. The description names the entry by
// its position and never repeats any of its text, which may be a password.
ConnectionProperties ParseConnectionString(std::string_view text);

// The historian connection string for a server, user and password:
// "Provider=ihOLEDB.iHistorian.1;Data Source=" server ";User Id=" user
// ";Password=" password. A value that would not read back unchanged (it
// holds `;`, `'` or `"`, starts with `=`, or starts or ends with a blank) is
// enclosed in double quotes with embedded double quotes doubled; every other
// value is inserted byte for byte. ParseConnectionString of the result gives
// back the three values exactly, whatever bytes they hold.
std::string BuildConnectionString(std::string_view server, std::string_view user,
                                  std::string_view password);

// The provider name the historian connection requires.
inline constexpr std::string_view kHistorianProvider = "ihOLEDB.iHistorian.1";

}  // namespace quorvel
