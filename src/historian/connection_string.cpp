#include "src/historian/connection_string.h"

#include "src/platform/error.h"
#include "src/text/ascii_case.h"
#include "src/text/secure_wipe.h"

namespace quorvel {
namespace {

void TrimTrailingBlanks(std::string& text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
}

Error EntryError(std::size_t entry, const std::string& problem) {
  return Error("connection string: entry " + std::to_string(entry) + " " + problem);
}

// Reads the entries of a connection string one at a time. Positions only;
// the text is never copied except into the value slots of the result.
class ConnectionStringParser {
 public:
  explicit ConnectionStringParser(std::string_view text) : text_(text) {}

  void Parse(ConnectionProperties& out) {
    for (;;) {
      SkipBlanks();
      if (AtEnd()) return;
      if (Peek() == ';') {
        ++pos_;
        continue;
      }
      ++entry_;
      std::string keyword = ReadKeyword();
      std::string& value = out.ValueFor(keyword);
      SecureWipe(keyword);
      ReadValue(value);
    }
  }

 private:
  bool AtEnd() const { return pos_ >= text_.size(); }
  char Peek() const { return text_[pos_]; }
  void SkipBlanks() {
    while (!AtEnd() && Peek() == ' ') ++pos_;
  }

  std::string ReadKeyword() {
    std::string keyword;
    keyword.reserve(text_.size() - pos_);
    for (;;) {
      if (AtEnd() || Peek() == ';') {
        SecureWipe(keyword);
        throw EntryError(entry_,
                         "has no '=' after its keyword (a value holding ';' must be quoted)");
      }
      const char c = Peek();
      ++pos_;
      if (c != '=') {
        keyword.push_back(c);
      } else if (!AtEnd() && Peek() == '=') {
        keyword.push_back('=');
        ++pos_;
      } else {
        break;
      }
    }
    TrimTrailingBlanks(keyword);
    if (keyword.empty()) throw EntryError(entry_, "has an empty keyword");
    return keyword;
  }

  void ReadValue(std::string& value) {
    SkipBlanks();
    value.reserve(text_.size() - pos_);
    if (!AtEnd() && (Peek() == '"' || Peek() == '\'')) {
      ReadQuotedValue(value);
      return;
    }
    while (!AtEnd() && Peek() != ';') value.push_back(text_[pos_++]);
    TrimTrailingBlanks(value);
  }

  void ReadQuotedValue(std::string& value) {
    const char quote = text_[pos_++];
    for (;;) {
      if (AtEnd()) throw EntryError(entry_, "has a quoted value that is not closed");
      const char c = text_[pos_++];
      if (c != quote) {
        value.push_back(c);
      } else if (!AtEnd() && Peek() == quote) {
        value.push_back(quote);
        ++pos_;
      } else {
        break;
      }
    }
    SkipBlanks();
    if (!AtEnd() && Peek() != ';') {
      throw EntryError(entry_, "has text after the closing quote of its value");
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t entry_ = 0;
};

bool NeedsQuotes(std::string_view value) {
  if (value.empty()) return false;
  if (value.front() == ' ' || value.back() == ' ' || value.front() == '=') return true;
  return value.find_first_of(";'\"") != std::string_view::npos;
}

void AppendValue(std::string& out, std::string_view value) {
  if (!NeedsQuotes(value)) {
    out.append(value);
    return;
  }
  out.push_back('"');
  for (const char c : value) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

}  // namespace

ConnectionProperties::~ConnectionProperties() {
  for (auto& entry : entries_) {
    SecureWipe(entry->keyword);
    SecureWipe(entry->value);
  }
}

ConnectionProperties& ConnectionProperties::operator=(ConnectionProperties&& other) noexcept {
  if (this != &other) {
    for (auto& entry : entries_) {
      SecureWipe(entry->keyword);
      SecureWipe(entry->value);
    }
    entries_ = std::move(other.entries_);
  }
  return *this;
}

std::string& ConnectionProperties::ValueFor(std::string_view keyword) {
  for (auto& entry : entries_) {
    if (EqualsIgnoringAsciiCase(entry->keyword, keyword)) {
      SecureWipe(entry->value);
      return entry->value;
    }
  }
  entries_.push_back(std::make_unique<Entry>());
  entries_.back()->keyword.assign(keyword);
  return entries_.back()->value;
}

const std::string* ConnectionProperties::Find(std::string_view keyword) const {
  for (const auto& entry : entries_) {
    if (EqualsIgnoringAsciiCase(entry->keyword, keyword)) return &entry->value;
  }
  return nullptr;
}

ConnectionProperties ParseConnectionString(std::string_view text) {
  ConnectionProperties properties;
  ConnectionStringParser(text).Parse(properties);
  return properties;
}

std::string BuildConnectionString(std::string_view server, std::string_view user,
                                  std::string_view password) {
  std::string out;
  // Room for the worst case (every byte a doubled quote) so that the string
  // never reallocates and leaves a copy of the password in freed memory.
  out.reserve(64 + 2 * (server.size() + user.size() + password.size()));
  out.append("Provider=").append(kHistorianProvider).append(";Data Source=");
  AppendValue(out, server);
  out.append(";User Id=");
  AppendValue(out, user);
  out.append(";Password=");
  AppendValue(out, password);
  return out;
}

}  // namespace quorvel
