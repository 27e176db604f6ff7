#include "src/platform/posix_env.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "src/platform/error.h"
#include "src/platform/testing/temp_dir.h"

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
#ifdef __linux__
// The processors are those the affinity leaves the calling thread: a thread
// bound to one processor is told one, as a run started under taskset is.
TEST(PosixEnvTest, UsableProcessorsFollowTheAffinity) {
  const std::unique_ptr<Env> env = MakePosixEnv("/usr/local/bin/quorvel");
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(env->UsableProcessors(), CPU_COUNT(&all));
  int first = 0;
  while (!CPU_ISSET(first, &all)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  const int bound = env->UsableProcessors();
  ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(bound, 1);
}
#endif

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

// Regression: a FIFO named as a settings file or a source description
// blocked the run for ever, and /dev/zero grew it without bound. Neither
// is opened for reading: the kind is known first.
TEST(PosixEnvTest, ReadRegularFileRefusesSpecialFilesWithoutWaiting) {
  const std::unique_ptr<Env> env = MakePosixEnv("/usr/local/bin/quorvel");
  const test_support::TempDir dir;
  const std::string fifo = dir.path() + "/pipe.ini";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string path;
    FileKind kind;
    const char* reason;
  } kCases[] = {
      {fifo, FileKind::kFifo, "a FIFO (named pipe), not a regular file"},
      {"/dev/zero", FileKind::kCharacterDevice, "a character device, not a regular file"},
      {"/dev/null", FileKind::kCharacterDevice, "a character device, not a regular file"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(env->KindOf(c.path), c.kind);
    try {
      env->ReadRegularFile(c.path, 1024 * 1024);
      ADD_FAILURE() << "no error";
    } catch (const FileRefused& error) {
      EXPECT_EQ(error.reason(), c.reason);
      EXPECT_EQ(std::string(error.description()), "cannot read '" + c.path + "': " + c.reason);
    }
  }
}

}  // namespace
}  // namespace quorvel
