// The connection-string parser on arbitrary texts, and connection strings
// built from arbitrary server, user and password bytes read back.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "src/historian/connection_string.h"

namespace quorvel {
namespace {

using fuzz::Printable;

// The problems a parse error may name. The description is exactly
// "connection string: entry <n> <problem>", so no byte of the text (which
// may hold a password) can appear in it.
constexpr std::string_view kProblems[] = {
    "has no '=' after its keyword (a value holding ';' must be quoted)",
    "has an empty keyword",
    "has a quoted value that is not closed",
    "has text after the closing quote of its value",
};

bool IsEntryError(std::string_view description) {
  constexpr std::string_view kPrefix = "connection string: entry ";
  if (!description.starts_with(kPrefix)) return false;
  description.remove_prefix(kPrefix.size());
  std::size_t digits = 0;
  while (digits < description.size() && description[digits] >= '0' && description[digits] <= '9') {
    ++digits;
  }
  if (digits == 0 || description[0] == '0' || digits >= description.size() ||
      description[digits] != ' ') {
    return false;
  }
  description.remove_prefix(digits + 1);
  for (const std::string_view problem : kProblems) {
    if (description == problem) return true;
  }
  return false;
}

std::optional<std::string> ValueOf(const ConnectionProperties& properties, std::string_view key) {
  const std::string* value = properties.Find(key);
  if (value == nullptr) return std::nullopt;
  return *value;
}

void CheckParse(std::string_view text) {
  ConnectionProperties properties;
  const std::optional<Error> error =
      fuzz::ErrorOf([&] { properties = ParseConnectionString(text); });
  if (error) {
    QUORVEL_FUZZ_CHECK(IsEntryError(error->description()),
                       "the error for " + Printable(text) +
                           " is not one of the entry errors: " + Printable(error->description()));
    return;
  }
  // Empty entries around the text change nothing.
  ConnectionProperties padded;
  const std::string padded_text = "; " + std::string(text) + ";;";
  const std::optional<Error> padded_error =
      fuzz::ErrorOf([&] { padded = ParseConnectionString(padded_text); });
  QUORVEL_FUZZ_CHECK(!padded_error && padded.size() == properties.size(),
                     Printable(text) + " reads otherwise between empty entries");
  for (const std::string_view key : {"Provider", "data source", "USER ID", "Password"}) {
    QUORVEL_FUZZ_CHECK(
        ValueOf(padded, key) == ValueOf(properties, key),
        Printable(text) + " gives " + std::string(key) + " otherwise between empty entries");
  }
}

void CheckBuild(FuzzedDataProvider& data) {
  const std::string server = data.ConsumeRandomLengthString(64);
  const std::string user = data.ConsumeRandomLengthString(64);
  const std::string password = data.ConsumeRemainingBytesAsString();
  const std::string built = BuildConnectionString(server, user, password);
  const std::string where = "server " + Printable(server) + " user " + Printable(user) +
                            " password " + Printable(password) + " built as " + Printable(built);
  ConnectionProperties properties;
  const std::optional<Error> error =
      fuzz::ErrorOf([&] { properties = ParseConnectionString(built); });
  QUORVEL_FUZZ_CHECK(!error, "a built string does not parse (" +
                                 std::string(error ? error->description() : "") + "): " + where);
  QUORVEL_FUZZ_CHECK(properties.size() == 4,
                     "a built string does not give four keywords: " + where);
  QUORVEL_FUZZ_CHECK(ValueOf(properties, "Provider") == std::string(kHistorianProvider),
                     "the provider does not read back: " + where);
  QUORVEL_FUZZ_CHECK(ValueOf(properties, "Data Source") == server,
                     "the server does not read back: " + where);
  QUORVEL_FUZZ_CHECK(ValueOf(properties, "User Id") == user,
                     "the user does not read back: " + where);
  QUORVEL_FUZZ_CHECK(ValueOf(properties, "Password") == password,
                     "the password does not read back: " + where);
}

}  // namespace
}  // namespace quorvel

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  quorvel::CheckParse(std::string_view(reinterpret_cast<const char*>(bytes), size));
  FuzzedDataProvider data(bytes, size);
  quorvel::CheckBuild(data);
  return 0;
}
