#include "src/platform/testing/fake_env.h"

#include <gtest/gtest.h>

#include "src/platform/error.h"

namespace quorvel {
namespace {

TEST(FakeEnvTest, InjectedWriteFailureKeepsTheBytesBeforeTheLimit) {
  FakeEnv env;
  env.FailWritesAfter("/work/a.csv", 4, "No space left on device");
  auto file = env.CreateFile("/work/a.csv", CreateMode::kExclusive);
  file->Append("ab");
  try {
    file->Append("cdef");
    FAIL() << "no error";
  } catch (const SystemError& error) {
    EXPECT_EQ(error.reason(), "No space left on device");
  }
  EXPECT_EQ(env.FileContent("/work/a.csv"), "abcd");
}

TEST(FakeEnvTest, FilesNeedAnExistingDirectory) {
  FakeEnv env;
  EXPECT_THROW(env.CreateFile("/work/out/a.csv", CreateMode::kTruncate), SystemError);
  env.CreateDirectory("/work/out");
  EXPECT_NO_THROW(env.CreateFile("/work/out/a.csv", CreateMode::kTruncate));
  EXPECT_THROW(env.CreateDirectory("/work/x/y"), SystemError);
}

TEST(FakeEnvTest, RenameNeverReplaces) {
  FakeEnv env;
  env.AddFile("/work/a", "1");
  env.AddFile("/work/b", "2");
  EXPECT_THROW(env.RenameNoReplace("/work/a", "/work/b"), AlreadyExists);
  env.RenameNoReplace("/work/a", "/work/c");
  EXPECT_EQ(env.FileContent("/work/c"), "1");
  EXPECT_FALSE(env.HasFile("/work/a"));
}

TEST(FakeEnvTest, RemoveFileRemovesFilesOnly) {
  FakeEnv env;
  env.AddFile("/work/a", "1");
  env.AddDirectory("/work/d");
  env.RemoveFile("/work/a");
  EXPECT_FALSE(env.HasFile("/work/a"));
  const struct {
    const char* path;
    const char* message;
  } refused[] = {{"/work/a", "cannot remove '/work/a': No such file or directory"},
                 {"/work/d", "cannot remove '/work/d': Is a directory"}};
  for (const auto& c : refused) {
    try {
      env.RemoveFile(c.path);
      ADD_FAILURE() << c.path;
    } catch (const Error& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
}

}  // namespace
}  // namespace quorvel
