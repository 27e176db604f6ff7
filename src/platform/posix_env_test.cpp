#include "platform/posix_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/error.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// What only the host's Env does; env_contract_test.cpp checks what every
// Env does.
class PosixEnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quorvel-env-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  std::unique_ptr<Env> env_ = MakePosixEnv("/usr/local/bin/quorvel");
  std::string dir_;
};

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

TEST_F(PosixEnvTest, DiskFullIsReportedOnFlushOrClose) {
  auto file = env_->CreateFile("/dev/full", CreateMode::kTruncate);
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
