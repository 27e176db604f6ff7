#include "src/text/shell_word.h"

namespace quorvel {
namespace {

bool IsPlainShellChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '_':
    case '-':
    case '.':
    case ',':
    case '/':
    case ':':
    case '@':
    case '%':
    case '+':
    case '=':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string CommandWord(std::string_view text, char path_separator) {
  if (path_separator != '\\') return ShellWord(text);
  bool plain = !text.empty();
  // '%' is cmd.exe's variable mark, even inside quotes; it is quoted all the
  // same, as the nearest a word can come.
  for (const char c : text) plain = plain && (c == '\\' || (c != '%' && IsPlainShellChar(c)));
  if (plain) return std::string(text);
  std::string word = "\"";
  for (const char c : text) {
    word += c;
    if (c == '"') word += '"';
  }
  word += '"';
  return word;
}

std::string ShellWord(std::string_view text) {
  bool plain = !text.empty();
  for (const char c : text) plain = plain && IsPlainShellChar(c);
  if (plain) return std::string(text);
  std::string word = "'";
  for (const char c : text) {
    if (c == '\'') {
      word += "'\\''";
    } else {
      word += c;
    }
  }
  word += '\'';
  return word;
}

}  // namespace quorvel
