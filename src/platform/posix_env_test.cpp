#include "platform/posix_env.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/error.h"

namespace quorvel {
namespace {

TEST(ProgramBaseNameOfTest, StripsDirectoryAndExtension) {
  const struct {
    const char* argv0;
    const char* expected;
  } cases[] = {
      {"quorvel", "quorvel"},
      {"./quorvel", "quorvel"},
      {"/opt/q/bin/Quorvel.exe", "Quorvel"},
      {"build/quorvel", "quorvel"},
      {"a.b.c", "a.b"},
      {".hidden", ".hidden"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ProgramBaseNameOf(c.argv0), c.expected) << c.argv0;
}

// What only the host's Env does; env_contract_test.cpp checks what every
// Env does.
TEST(PosixEnvTest, DiskFullIsReportedOnFlushOrClose) {
  const std::unique_ptr<Env> env = MakePosixEnv("/usr/local/bin/quorvel");
  auto file = env->CreateFile("/dev/full", CreateMode::kTruncate);
  file->Append("some bytes");
  try {
    file->Close();
    FAIL() << "no error";
  } catch (const SystemError& error) {
    EXPECT_EQ(error.reason(), "No space left on device");
  }
}

}  // namespace
}  // namespace quorvel
