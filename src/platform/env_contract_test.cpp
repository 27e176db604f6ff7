// The contract of Env (platform/env.h), run against the host's Env (PosixEnv,
// or Win32Env in the Windows build) and the FakeEnv every other test relies
// on, so that what passes against the fake holds on the host.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "src/platform/env.h"
#include "src/platform/error.h"
#include "src/platform/host_env.h"
#include "src/platform/testing/fake_env.h"
#include "src/platform/testing/temp_dir.h"

namespace quorvel {
namespace {

// An Env and an empty directory in it that a test may fill.
class EnvUnderTest {
 public:
  virtual ~EnvUnderTest() = default;
  virtual Env& env() = 0;
  virtual const std::string& directory() const = 0;
};

class HostEnvUnderTest final : public EnvUnderTest {
 public:
  Env& env() override { return *env_; }
  const std::string& directory() const override { return directory_.path(); }

 private:
  std::unique_ptr<Env> env_ = MakeHostEnv("/usr/local/bin/quorvel");
  test_support::TempDir directory_;
};

class FakeEnvUnderTest final : public EnvUnderTest {
 public:
  FakeEnvUnderTest() {
    env_.AddDirectory("/tmp");
    env_.AddDirectory(directory_);
  }
  Env& env() override { return env_; }
  const std::string& directory() const override { return directory_; }

 private:
  FakeEnv env_;
  std::string directory_ = "/tmp/quorvel-env";
};

struct EnvParam {
  const char* name;
  std::function<std::unique_ptr<EnvUnderTest>()> make;
};
void PrintTo(const EnvParam& param, std::ostream* out) { *out << param.name; }

class EnvContractTest : public ::testing::TestWithParam<EnvParam> {
 protected:
  void SetUp() override { under_test_ = GetParam().make(); }

  Env& env() { return under_test_->env(); }
  std::string Path(const std::string& name) const { return under_test_->directory() + "/" + name; }
  void Write(const std::string& name, const std::string& content) {
    auto file = env().CreateFile(Path(name), CreateMode::kExclusive);
    file->Append(content);
    file->Close();
  }
  // The description of the Error `action` throws, or "" when it throws none.
  static std::string ErrorOf(const std::function<void()>& action) {
    try {
      action();
    } catch (const Error& error) {
      return error.description();
    }
    return "";
  }

  std::unique_ptr<EnvUnderTest> under_test_;
};

TEST_P(EnvContractTest, WritesReadsAndRenamesWithoutReplacing) {
  auto file = env().CreateFile(Path("a.part"), CreateMode::kExclusive);
  file->Append("line 1\r\n");
  file->Append(std::string(300 * 1024, 'x'));  // larger than a write buffer
  file->Sync();
  file->Close();
  file->Close();  // idempotent
  EXPECT_EQ(env().ReadFile(Path("a.part")).size(), 8u + 300 * 1024);

  env().RenameNoReplace(Path("a.part"), Path("a.csv"));
  EXPECT_FALSE(env().PathExists(Path("a.part")));
  EXPECT_TRUE(env().PathExists(Path("a.csv")));

  env().CreateFile(Path("b.part"), CreateMode::kTruncate)->Close();
  EXPECT_THROW(env().RenameNoReplace(Path("b.part"), Path("a.csv")), AlreadyExists);
  EXPECT_EQ(env().ReadFile(Path("a.csv")).substr(0, 8), "line 1\r\n");
  EXPECT_TRUE(env().PathExists(Path("b.part")));
}

TEST_P(EnvContractTest, RenameReplacingTakesTheNameOverWhetherItIsTakenOrNot) {
  Write("log", "new");
  Write("log.1", "old");
  env().RenameReplacing(Path("log.1"), Path("log.2"));
  env().RenameReplacing(Path("log"), Path("log.1"));
  EXPECT_FALSE(env().PathExists(Path("log")));
  EXPECT_EQ(env().ReadFile(Path("log.1")), "new");
  EXPECT_EQ(env().ReadFile(Path("log.2")), "old");
  Write("log", "newest");
  env().RenameReplacing(Path("log.1"), Path("log.2"));
  env().RenameReplacing(Path("log"), Path("log.1"));
  EXPECT_EQ(env().ReadFile(Path("log.1")), "newest");
  EXPECT_EQ(env().ReadFile(Path("log.2")), "new");
}

TEST_P(EnvContractTest, FileModeIsKnownForWhatExistsOnly) {
  Write("a", "1");
  const std::optional<unsigned> mode = env().FileMode(Path("a"));
  ASSERT_TRUE(mode.has_value());
  EXPECT_NE(*mode & 0400, 0u);  // the owner may read what it made
  EXPECT_EQ(*mode & ~07777u, 0u);
  EXPECT_EQ(env().FileMode(Path("missing")), std::nullopt);
  EXPECT_EQ(env().FileMode(""), std::nullopt);
}

TEST_P(EnvContractTest, RemoveFileRemovesOneFile) {
  Write("a", "1");
  Write("b", "2");
  env().RemoveFile(Path("a"));
  EXPECT_FALSE(env().PathExists(Path("a")));
  EXPECT_EQ(env().ReadFile(Path("b")), "2");
}

TEST_P(EnvContractTest, SmallAndLargeAppendsKeepTheirOrder) {
  const std::string large(40 * 1024, 'b');
  auto file = env().CreateFile(Path("mixed"), CreateMode::kExclusive);
  file->Append("a");
  file->Append(large);
  file->Append("c");
  file->Append(large);
  file->Close();
  EXPECT_TRUE(env().ReadFile(Path("mixed")) == "a" + large + "c" + large);
}

TEST_P(EnvContractTest, FlushHandsTheBytesToTheSystem) {
  auto file = env().CreateFile(Path("log"), CreateMode::kExclusive);
  file->Append("first line\r\n");
  file->Flush();
  EXPECT_EQ(env().ReadFile(Path("log")), "first line\r\n");
  file->Close();
}

TEST_P(EnvContractTest, ExclusiveCreateRefusesAnExistingNameAndTruncateEmptiesIt) {
  Write("x", "old content");
  EXPECT_THROW(env().CreateFile(Path("x"), CreateMode::kExclusive), AlreadyExists);
  EXPECT_EQ(env().ReadFile(Path("x")), "old content");
  env().CreateFile(Path("x"), CreateMode::kTruncate)->Close();
  EXPECT_EQ(env().ReadFile(Path("x")), "");
}

TEST_P(EnvContractTest, ErrorsNameThePathAndTheSystemReason) {
  env().CreateDirectory(Path("sub"));
  const struct {
    const char* what;
    std::function<void()> action;
    std::string message;
  } kCases[] = {
      {"reading a missing file", [&] { env().ReadFile(Path("missing.xml")); },
       "cannot read '" + Path("missing.xml") + "': No such file or directory"},
      {"reading a directory", [&] { env().ReadFile(Path("sub")); },
       "cannot read '" + Path("sub") + "': Is a directory"},
      {"a directory without its parent", [&] { env().CreateDirectory(Path("no/such/parent")); },
       "cannot create directory '" + Path("no/such/parent") + "': No such file or directory"},
      {"a directory that exists", [&] { env().CreateDirectory(Path("sub")); },
       "cannot create directory '" + Path("sub") + "': File exists"},
      {"a file in a missing directory",
       [&] { env().CreateFile(Path("no/x.csv"), CreateMode::kTruncate); },
       "cannot create '" + Path("no/x.csv") + "': No such file or directory"},
      {"a file where a directory is", [&] { env().CreateFile(Path("sub"), CreateMode::kTruncate); },
       "cannot create '" + Path("sub") + "': Is a directory"},
      {"removing a missing file", [&] { env().RemoveFile(Path("gone")); },
       "cannot remove '" + Path("gone") + "': No such file or directory"},
      {"removing a directory", [&] { env().RemoveFile(Path("sub")); },
       "cannot remove '" + Path("sub") + "': Is a directory"},
      {"renaming a missing file", [&] { env().RenameNoReplace(Path("gone"), Path("b")); },
       "cannot rename '" + Path("gone") + "' to '" + Path("b") + "': No such file or directory"},
      {"renaming a missing file over another",
       [&] { env().RenameReplacing(Path("gone"), Path("b")); },
       "cannot rename '" + Path("gone") + "' to '" + Path("b") + "': No such file or directory"},
      {"renaming a file into a missing directory",
       [&] {
         Write("r", "1");
         env().RenameReplacing(Path("r"), Path("no/r"));
       },
       "cannot rename '" + Path("r") + "' to '" + Path("no/r") + "': No such file or directory"},
      {"a path holding NUL (the message was cut off at it)",
       [&] { env().ReadFile(Path(std::string("a\0b", 3))); },
       "cannot read '" + Path("a\\0b") + "': the path holds a NUL character"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ErrorOf(c.action), c.message);
  }
}

// A file a user names is read to a limit, and only when it is a regular
// file: neither a directory nor a missing file is read past what ReadFile
// says of it.
TEST_P(EnvContractTest, ReadRegularFileReadsRegularFilesToTheirLimit) {
  env().CreateDirectory(Path("sub"));
  Write("ten", "0123456789");
  EXPECT_EQ(env().ReadRegularFile(Path("ten"), 10), "0123456789");
  EXPECT_EQ(env().KindOf(Path("ten")), FileKind::kRegular);
  EXPECT_EQ(env().KindOf(Path("sub")), FileKind::kDirectory);
  EXPECT_EQ(env().KindOf(Path("missing")), FileKind::kNone);
  EXPECT_EQ(env().KindOf(Path(std::string("ten\0x", 5))), FileKind::kNone);
  const struct {
    const char* what;
    std::function<void()> action;
    std::string message;
    bool refused;  // a FileRefused, not another SystemError
  } kCases[] = {
      {"one byte too many", [&] { env().ReadRegularFile(Path("ten"), 9); },
       "cannot read '" + Path("ten") + "': larger than 9 bytes", true},
      {"an empty limit", [&] { env().ReadRegularFile(Path("ten"), 0); },
       "cannot read '" + Path("ten") + "': larger than 0 bytes", true},
      {"a directory", [&] { env().ReadRegularFile(Path("sub"), 1024); },
       "cannot read '" + Path("sub") + "': Is a directory", false},
      {"a missing file", [&] { env().ReadRegularFile(Path("missing"), 1024); },
       "cannot read '" + Path("missing") + "': No such file or directory", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ErrorOf(c.action), c.message);
    bool refused = false;
    try {
      c.action();
    } catch (const FileRefused&) {
      refused = true;
    } catch (const Error&) {
    }
    EXPECT_EQ(refused, c.refused);
  }
  EXPECT_EQ(ByteSizeText(1024 * 1024), "1 MiB");
  EXPECT_EQ(ByteSizeText(64 * 1024 * 1024), "64 MiB");
  EXPECT_EQ(ByteSizeText(1), "1 byte");
}

// The host's file dropped such bytes without a word.
TEST_P(EnvContractTest, AnAppendAfterCloseIsRefusedNotDropped) {
  auto file = env().CreateFile(Path("c"), CreateMode::kExclusive);
  file->Close();
  EXPECT_EQ(ErrorOf([&] { file->Append("late"); }),
            "cannot write '" + Path("c") + "': the file is closed");
}

TEST_P(EnvContractTest, PathExistsIsAPlainTestOfThePath) {
  env().CreateDirectory(Path(".hidden"));
  EXPECT_TRUE(env().PathExists(Path(".hidden")));
  EXPECT_TRUE(env().PathExists(under_test_->directory()));
  EXPECT_TRUE(env().PathExists(env().CurrentDirectory()));
  EXPECT_FALSE(env().PathExists(Path("*")));
  EXPECT_FALSE(env().PathExists(""));
  EXPECT_FALSE(env().PathExists(Path(std::string(".hidden\0x", 9))));
}

TEST_P(EnvContractTest, LocaleDateTimeInTheCLocaleIsIso) {
  // The tests run with LC_ALL=C.
  EXPECT_EQ(env().FormatLocaleDateTime({2018, 2, 14, 7, 9, 3, 0}), "2018-02-14 07:09:03");
  EXPECT_EQ(env().FormatLocaleDateTime({2018, 2, 14, 0, 0, 0, 0}), "2018-02-14");
}

TEST_P(EnvContractTest, ClocksGiveValidTimesAndTheMonotonicOneDoesNotGoBack) {
  const CivilTime now = env().LocalNow();
  EXPECT_GE(now.month, 1);
  EXPECT_LE(now.month, 12);
  EXPECT_GE(now.day, 1);
  EXPECT_LE(now.day, 31);
  EXPECT_LE(now.hour, 23);
  EXPECT_LE(now.microsecond, 999'999);
  const double first = env().MonotonicSeconds();
  EXPECT_GE(env().MonotonicSeconds(), first);
#ifdef _WIN32
  // The running module's name.
  EXPECT_FALSE(env().ProgramBaseName().empty());
#else
  EXPECT_EQ(env().ProgramBaseName(), "quorvel");
#endif
}

// The exporter writes and completes files on two threads at once; the
// thread sanitizer build checks that the Env takes it.
TEST_P(EnvContractTest, TwoThreadsMayUseItAtOnce) {
  const auto work = [this](const std::string& name) {
    for (int i = 0; i < 20; ++i) {
      const std::string part = Path(name + std::to_string(i) + ".part");
      auto file = env().CreateFile(part, CreateMode::kExclusive);
      file->Append(name);
      file->Sync();
      file->Close();
      env().RenameNoReplace(part, Path(name + std::to_string(i) + ".csv"));
      env().PathExists(part);
      env().MonotonicSeconds();
    }
  };
  std::thread other(work, "b");
  work("a");
  other.join();
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(env().ReadFile(Path("a" + std::to_string(i) + ".csv")), "a");
    EXPECT_EQ(env().ReadFile(Path("b" + std::to_string(i) + ".csv")), "b");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Envs, EnvContractTest,
    ::testing::Values(EnvParam{"Host", [] { return std::make_unique<HostEnvUnderTest>(); }},
                      EnvParam{"Fake", [] { return std::make_unique<FakeEnvUnderTest>(); }}),
    [](const ::testing::TestParamInfo<EnvParam>& info) { return info.param.name; });

}  // namespace
}  // namespace quorvel
