// GetNextToken on arbitrary command texts, and the command text built from
// an argument list read back token by token.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "src/run/command_line.h"
#include "src/text/blanks.h"

namespace quorvel {
namespace {

using fuzz::Printable;

// The text left after an opening quote that is never closed, when `text`
// (as GetNextToken sees it: leading blanks, then one comma skipped) starts
// such a quote; otherwise false.
bool UnclosedQuoteRest(std::string_view text, std::string_view& rest) {
  text = TrimLeadingBlanks(text);
  if (!text.empty() && text.front() == ',') text.remove_prefix(1);
  if (text.empty() || (text.front() != '\'' && text.front() != '"')) return false;
  const char quote = text.front();
  text.remove_prefix(1);
  if (text.find(quote) != std::string_view::npos) return false;
  rest = text;
  return true;
}

// One call's properties, for any delimiter.
void CheckOneCall(std::string& text, std::string_view delimiter) {
  const std::string before = text;
  const std::string token = GetNextToken(text, delimiter);
  const std::string where = "text " + Printable(before) + " delimiter " + Printable(delimiter) +
                            " token " + Printable(token) + " rest " + Printable(text);
  QUORVEL_FUZZ_CHECK(TrimBlanks(token).size() == token.size(),
                     "a token has a blank at an end: " + where);
  QUORVEL_FUZZ_CHECK(before.ends_with(text), "the rest is not what followed the token: " + where);
  QUORVEL_FUZZ_CHECK(before.empty() ? text.empty() : text.size() < before.size(),
                     "the text did not shrink: " + where);
  QUORVEL_FUZZ_CHECK(std::string_view(before).substr(0, before.size() - text.size()).find(token) !=
                         std::string_view::npos,
                     "the token is not taken from the consumed part of the text: " + where);
  std::string_view unclosed_rest;
  if (UnclosedQuoteRest(before, unclosed_rest)) {
    QUORVEL_FUZZ_CHECK(token.empty() && text == unclosed_rest,
                       "an unclosed quote must give the empty token and leave the text without "
                       "its quote: " +
                           where);
  } else {
    QUORVEL_FUZZ_CHECK(text.empty() || text.front() != ' ',
                       "the rest starts with a blank: " + where);
  }
}

// Takes tokens until the text is empty; every call must shrink it.
void CheckAllTokens(std::string text, std::string_view delimiter) {
  const std::size_t max_calls = text.size() + 1;
  for (std::size_t calls = 0; !text.empty(); ++calls) {
    QUORVEL_FUZZ_CHECK(calls < max_calls, "the tokens do not end: " + Printable(text));
    CheckOneCall(text, delimiter);
  }
  CheckOneCall(text, delimiter);  // the empty text stays empty
}

// An argument as the joined command text carries it: no quote characters
// (which the joining cannot express) and no NUL (which argv cannot hold).
std::string ArgumentFrom(FuzzedDataProvider& data) {
  std::string argument = data.ConsumeRandomLengthString(24);
  std::erase_if(argument, [](char c) { return c == '\'' || c == '"' || c == '\0'; });
  return argument;
}

// What GetNextToken gives back for one argument of a joined command text:
// a quoted argument loses its blanks at both ends, an unquoted one a
// leading comma.
std::string ExpectedToken(std::string_view argument) {
  const bool quoted = argument.empty() || argument.find(' ') != std::string_view::npos;
  if (quoted) return std::string(TrimBlanks(argument));
  if (argument.front() == ',') argument.remove_prefix(1);
  return std::string(argument);
}

void CheckJoinedArguments(FuzzedDataProvider& data) {
  std::vector<std::string> arguments(data.ConsumeIntegralInRange<std::size_t>(0, 5));
  for (std::string& argument : arguments) argument = ArgumentFrom(data);
  std::vector<const char*> argv;
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  std::string text = CommandTextFromArguments(argv);
  const std::string joined = text;
  for (const std::string& argument : arguments) {
    const std::string token = GetNextToken(text);
    QUORVEL_FUZZ_CHECK(token == ExpectedToken(argument),
                       "argument " + Printable(argument) + " of the command text " +
                           Printable(joined) + " reads back as " + Printable(token));
  }
  QUORVEL_FUZZ_CHECK(text.empty(), "text left after the last argument of " + Printable(joined) +
                                       ": " + Printable(text));
}

}  // namespace
}  // namespace quorvel

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(bytes), size);
  // The run driver passes no delimiter; the others reach the delimiter rules
  // (blanks only kept as they are, leading blanks removed otherwise).
  for (const std::string_view delimiter : {"", " ", ",", "  ", " ;", "ab"}) {
    quorvel::CheckAllTokens(text, delimiter);
  }
  FuzzedDataProvider data(bytes, size);
  quorvel::CheckJoinedArguments(data);
  return 0;
}
