#include "src/run/testing/log_lines.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "src/platform/testing/temp_dir.h"

namespace quorvel::test_support {
namespace {

bool IsDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "yyyy-mm-dd" or "yyyy-mm-dd hh:mm:ss" at the start of `text`; its length, or 0.
std::size_t DateTimeLength(std::string_view text) {
  const auto date = [](std::string_view t) {
    return t.size() >= 10 && IsDigits(t.substr(0, 4)) && t[4] == '-' && IsDigits(t.substr(5, 2)) &&
           t[7] == '-' && IsDigits(t.substr(8, 2));
  };
  if (!date(text)) return 0;
  if (text.size() >= 19 && text[10] == ' ' && IsDigits(text.substr(11, 2)) && text[13] == ':' &&
      IsDigits(text.substr(14, 2)) && text[16] == ':' && IsDigits(text.substr(17, 2))) {
    return 19;
  }
  return 10;
}

// Where " <number>  seconds" ends a statistics line, or stands before
// "; connections: N" at the end of the summary line: the position of
// "  seconds", or npos.
std::size_t SecondsPosition(const std::string& text) {
  const std::string suffix = "  seconds";
  if (text.ends_with(suffix)) return text.size() - suffix.size();
  const std::string connections = suffix + "; connections: ";
  const std::size_t found = text.rfind(connections);
  if (found == std::string::npos) return std::string::npos;
  return IsDigits(std::string_view(text).substr(found + connections.size())) ? found
                                                                             : std::string::npos;
}

// Replaces the " <number>" before "  seconds" (see SecondsPosition) with
// " <s>".
std::string MaskDuration(std::string text) {
  const std::size_t end = SecondsPosition(text);
  if (end == std::string::npos) return text;
  std::size_t begin = end;
  while (begin > 0 && (std::isdigit(static_cast<unsigned char>(text[begin - 1])) ||
                       text[begin - 1] == '.' || text[begin - 1] == '-')) {
    --begin;
  }
  if (begin == end || begin == 0 || text[begin - 1] != ' ') return text;
  return text.substr(0, begin - 1) + " <s>" + text.substr(end);
}

}  // namespace

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back("<unterminated>" + text.substr(start));
      break;
    }
    const std::string line = text.substr(start, end - start);
    if (line.find('\n') != std::string::npos)
      lines.push_back("<bare LF>" + line);
    else
      lines.push_back(line);
    start = end + 2;
  }
  return lines;
}

std::vector<std::string> SplitOutputLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back("<unterminated>" + text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Written without std::regex, whose matcher recurses once per character and
// overflows the stack on the long lines some tests make.
std::string StripLogLine(const std::string& line, Durations durations) {
  const auto finish = [durations](std::string stripped) {
    return durations == Durations::kMasked ? MaskDuration(std::move(stripped)) : stripped;
  };
  std::string_view rest = line;
  if (rest.size() < 14) return "<malformed> " + line;
  std::string level(rest.substr(0, 5));
  if (level == "WARN ") level = "WARN";
  if (level != "DEBUG" && level != "WARN" && level != "ERROR") return "<malformed> " + line;
  if (rest.substr(level.size(), 14 - level.size()) != std::string(14 - level.size(), ' ')) {
    return "<malformed> " + line;
  }
  rest.remove_prefix(14);
  const std::size_t date_length = DateTimeLength(rest);
  if (date_length == 0) {
    if (level != "ERROR") return "<malformed> " + line;
    return finish("ERROR (no time) | " + std::string(rest));
  }
  // The message starts at the next print zone after the date-time.
  const std::size_t zone_end = date_length == 19 ? 28 : 14;
  if (rest.size() < zone_end || rest.substr(date_length, zone_end - date_length) !=
                                    std::string(zone_end - date_length, ' ')) {
    return "<malformed> " + line;
  }
  return finish(level + " | " + std::string(rest.substr(zone_end)));
}

std::vector<std::string> StripLogText(const std::string& text, Durations durations) {
  std::vector<std::string> lines;
  for (const std::string& line : SplitLines(text)) lines.push_back(StripLogLine(line, durations));
  return lines;
}

std::vector<std::string> StrippedLog(const std::string& path, Durations durations) {
  return StripLogText(ReadFile(path), durations);
}

}  // namespace quorvel::test_support
