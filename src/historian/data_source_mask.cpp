#include "historian/data_source_mask.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "text/ascii_case.h"

namespace quorvel {
namespace {

constexpr std::string_view kMask = "****";
constexpr std::size_t kShortSecret = 3;

struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
};

bool StartsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         EqualsIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

// Where the part after "://" starts, or npos when the text is not a
// PostgreSQL URI.
std::size_t UriRestStart(std::string_view text) {
  for (std::string_view scheme : {"postgresql://", "postgres://"}) {
    if (StartsWithIgnoringAsciiCase(text, scheme)) return scheme.size();
  }
  return std::string_view::npos;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  const char lower = AsciiLower(c);
  if (lower >= 'a' && lower <= 'f') return lower - 'a' + 10;
  return -1;
}

// %XX decoded; a '%' that does not start a valid escape stands for itself.
std::string PercentDecoded(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = HexDigit(text[i + 1]);
      const int low = HexDigit(text[i + 2]);
      if (high >= 0 && low >= 0) {
        decoded.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    decoded.push_back(text[i]);
  }
  return decoded;
}

// The value of every query parameter named "password".
void AddPasswordParameters(std::string_view text, std::size_t rest, std::vector<Span>& spans) {
  for (std::size_t i = rest; i < text.size(); ++i) {
    if (text[i] != '?' && text[i] != '&') continue;
    const std::size_t key = i + 1;
    const std::size_t next = std::min(text.find('&', key), text.size());
    const std::size_t equals = text.find('=', key);
    if (equals == std::string_view::npos || equals > next) continue;
    if (!EqualsIgnoringAsciiCase(PercentDecoded(text.substr(key, equals - key)), "password")) {
      continue;
    }
    if (equals + 1 < next) spans.push_back({equals + 1, next});
  }
}

// Every span of `text` that may hold a password, overlaps and all: the
// user information's password read generously (to the last '@') and as
// libpq reads it (to the first '@' before any '/'), and the values of
// password parameters.
std::vector<Span> PasswordSpans(std::string_view text) {
  std::vector<Span> spans;
  const std::size_t rest = UriRestStart(text);
  if (rest == std::string_view::npos) return spans;
  const std::size_t colon = text.find(':', rest);
  const std::size_t last_at = text.rfind('@');
  if (colon == std::string_view::npos) {
    AddPasswordParameters(text, rest, spans);
    return spans;
  }
  if (last_at != std::string_view::npos && last_at > rest && colon + 1 < last_at) {
    spans.push_back({colon + 1, last_at});
  }
  const std::size_t first_end = text.find_first_of("@/", rest);
  if (first_end != std::string_view::npos && text[first_end] == '@' && colon + 1 < first_end) {
    spans.push_back({colon + 1, first_end});
  }
  AddPasswordParameters(text, rest, spans);
  return spans;
}

// The spans of `text` that hold a password, in order, without overlaps.
std::vector<Span> SecretSpans(std::string_view text) {
  std::vector<Span> spans = PasswordSpans(text);
  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return a.begin < b.begin; });
  std::vector<Span> merged;
  for (const Span& span : spans) {
    if (!merged.empty() && span.begin <= merged.back().end) {
      merged.back().end = std::max(merged.back().end, span.end);
    } else {
      merged.push_back(span);
    }
  }
  return merged;
}

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

void MaskSecret(std::string& message, const std::string& secret) {
  if (secret.empty()) return;
  if (secret.size() >= kShortSecret) {
    ReplaceAll(message, secret, kMask);
  } else {
    ReplaceAll(message, "\"" + secret + "\"", "\"" + std::string(kMask) + "\"");
  }
}

}  // namespace

std::string MaskDataSource(std::string_view data_source) {
  std::string masked(data_source);
  const std::vector<Span> spans = SecretSpans(data_source);
  for (auto span = spans.rbegin(); span != spans.rend(); ++span) {
    masked.replace(span->begin, span->end - span->begin, kMask);
  }
  return masked;
}

std::string MaskDataSourceIn(std::string_view message, std::string_view data_source) {
  std::string masked(message);
  const std::vector<Span> spans = PasswordSpans(data_source);
  if (spans.empty()) return masked;
  ReplaceAll(masked, data_source, MaskDataSource(data_source));
  for (const Span& span : spans) {
    const std::string raw(data_source.substr(span.begin, span.end - span.begin));
    MaskSecret(masked, raw);
    MaskSecret(masked, PercentDecoded(raw));
  }
  return masked;
}

}  // namespace quorvel
