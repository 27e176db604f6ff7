// The masking of a Data Source's passwords on arbitrary texts, and on URIs
// built from arbitrary user, password and rest bytes: the password written
// between the user and the '@' never shows, in the URI or a message.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "src/historian/data_source_mask.h"

namespace quorvel {
namespace {

using fuzz::Printable;

void CheckUri(FuzzedDataProvider& input) {
  std::string user = input.ConsumeRandomLengthString(32);
  std::string password = input.ConsumeRandomLengthString(32);
  const std::string rest = input.ConsumeRemainingBytesAsString();
  // A user with ':' starts the password earlier, which masks more; one
  // with '@' or '/' is another URI. A password that holds the mask itself
  // can be spelt by the masked text around it ("//u:****" in
  // postgresql://u://u:****@ masks to postgresql://u:****@, which holds
  // "://u:****@"): it says nothing about what was masked.
  if (user.find_first_of(":@/") != std::string::npos || password.empty() ||
      password.find("****") != std::string::npos) {
    return;
  }
  const std::string uri = "postgresql://" + user + ":" + password + "@" + rest;
  const std::string masked = MaskDataSource(uri);
  // Masking may take more (a user that looks like a query parameter, an
  // '@' later on), never less.
  QUORVEL_FUZZ_CHECK(masked.find(":" + password + "@") == std::string::npos,
                     Printable(uri) + " -> " + Printable(masked));
  QUORVEL_FUZZ_CHECK(masked.rfind("postgresql://", 0) == 0, Printable(masked));
  // libpq quotes the password it reads, which ends at the first '@' (or
  // '/'); one holding those it never quotes whole.
  if (password.find_first_of("@/") != std::string::npos) return;
  const std::string message =
      "invalid percent-encoded token: \"" + password + "\" in \"" + uri + "\"";
  const std::string masked_message = MaskDataSourceIn(message, uri);
  QUORVEL_FUZZ_CHECK(masked_message.find(":" + password + "@") == std::string::npos,
                     Printable(masked_message));
  QUORVEL_FUZZ_CHECK(masked_message.find("\"" + password + "\"") == std::string::npos,
                     Printable(masked_message));
}

}  // namespace
}  // namespace quorvel

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  if (input.ConsumeBool()) {
    const std::string text = input.ConsumeRemainingBytesAsString();
    const std::string masked = quorvel::MaskDataSource(text);
    quorvel::MaskDataSourceIn(text + " " + masked, text);
  } else {
    quorvel::CheckUri(input);
  }
  return 0;
}
