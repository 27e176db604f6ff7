#include "platform/posix_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/error.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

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

TEST_F(PosixEnvTest, WritesReadsAndRenamesWithoutReplacing) {
  auto file = env_->CreateFile(Path("a.part"), CreateMode::kExclusive);
  file->Append("line 1\r\n");
  file->Append(std::string(300 * 1024, 'x'));  // larger than the buffer
  file->Sync();
  file->Close();
  file->Close();  // idempotent
  EXPECT_EQ(env_->ReadFile(Path("a.part")).size(), 8u + 300 * 1024);

  env_->RenameNoReplace(Path("a.part"), Path("a.csv"));
  EXPECT_FALSE(env_->PathExists(Path("a.part")));
  EXPECT_TRUE(env_->PathExists(Path("a.csv")));

  env_->CreateFile(Path("b.part"), CreateMode::kTruncate)->Close();
  EXPECT_THROW(env_->RenameNoReplace(Path("b.part"), Path("a.csv")), AlreadyExists);
  EXPECT_EQ(env_->ReadFile(Path("a.csv")).substr(0, 8), "line 1\r\n");
}

TEST_F(PosixEnvTest, RemoveFileRemovesAFileAndNamesOneItCannot) {
  env_->CreateFile(Path("a"), CreateMode::kExclusive)->Close();
  env_->RemoveFile(Path("a"));
  EXPECT_FALSE(env_->PathExists(Path("a")));
  try {
    env_->RemoveFile(Path("a"));
    FAIL() << "no error";
  } catch (const Error& error) {
    EXPECT_EQ(error.what(), "cannot remove '" + Path("a") + "': No such file or directory");
  }
}

TEST_F(PosixEnvTest, SmallAndLargeAppendsKeepTheirOrder) {
  // Large pieces bypass the buffer; what was buffered before must go first.
  const std::string large(40 * 1024, 'b');
  auto file = env_->CreateFile(Path("mixed"), CreateMode::kExclusive);
  file->Append("a");
  file->Append(large);
  file->Append("c");
  file->Append(large);
  file->Close();
  EXPECT_TRUE(env_->ReadFile(Path("mixed")) == "a" + large + "c" + large);
}

TEST_F(PosixEnvTest, ExclusiveCreateRefusesAnExistingName) {
  env_->CreateFile(Path("x"), CreateMode::kExclusive)->Close();
  EXPECT_THROW(env_->CreateFile(Path("x"), CreateMode::kExclusive), AlreadyExists);
  EXPECT_NO_THROW(env_->CreateFile(Path("x"), CreateMode::kTruncate)->Close());
}

TEST_F(PosixEnvTest, ErrorsNameThePathAndTheSystemReason) {
  try {
    env_->ReadFile(Path("missing.xml"));
    FAIL() << "no error";
  } catch (const SystemError& error) {
    EXPECT_EQ(error.reason(), "No such file or directory");
    EXPECT_EQ(std::string(error.what()),
              "cannot read '" + Path("missing.xml") + "': No such file or directory");
  }
  try {
    env_->CreateDirectory(Path("no/such/parent"));
    FAIL() << "no error";
  } catch (const SystemError& error) {
    EXPECT_EQ(std::string(error.what()), "cannot create directory '" + Path("no/such/parent") +
                                             "': No such file or directory");
  }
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

TEST_F(PosixEnvTest, PathExistsIsAPlainTestOfThePath) {
  fs::create_directory(Path(".hidden"));
  EXPECT_TRUE(env_->PathExists(Path(".hidden")));
  EXPECT_TRUE(env_->PathExists(dir_));
  EXPECT_FALSE(env_->PathExists(Path("*")));
  EXPECT_FALSE(env_->PathExists(""));
  EXPECT_FALSE(env_->PathExists(std::string("a\0b", 3)));
}

TEST_F(PosixEnvTest, LocaleDateTimeInTheCLocaleIsIso) {
  // The test runs with LC_ALL=C.
  EXPECT_EQ(env_->FormatLocaleDateTime({2018, 2, 14, 7, 9, 3, 0}), "2018-02-14 07:09:03");
  EXPECT_EQ(env_->FormatLocaleDateTime({2018, 2, 14, 0, 0, 0, 0}), "2018-02-14");
}

TEST_F(PosixEnvTest, MonotonicClockDoesNotGoBack) {
  const double first = env_->MonotonicSeconds();
  EXPECT_GE(env_->MonotonicSeconds(), first);
}

}  // namespace
}  // namespace quorvel
