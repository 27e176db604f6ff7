#include "src/settings/paths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/platform/error.h"
#include "src/platform/testing/fake_env.h"

namespace quorvel {
namespace {

TEST(FileExistsTest, Cases) {
  FakeEnv env;
  env.AddFile("/work/quorvel.ini", "");
  env.AddFile("quorvel.ini", "");
  env.AddDirectory("/work/out");
  struct Case {
    const char* path;
    bool exists;
  };
  const std::vector<Case> cases = {
      {"/work/quorvel.ini", true},
      {"quorvel.ini", true},
      {"  quorvel.ini  ", true},  // blanks removed for the test
      {"/work/out", true},        // directories count
      {"/work/missing.ini", false},
      {"", false},
      {"   ", false},
      {"\tquorvel.ini", false},  // a tab is not a blank
  };
  for (const Case& c : cases) EXPECT_EQ(FileExists(env, c.path), c.exists) << c.path;
}

TEST(FileExistsTest, AFailingTestMeansMissing) {
  class ThrowingEnv : public FakeEnv {
   public:
    bool PathExists(const std::string&) override { throw Error("broken"); }
  };
  ThrowingEnv env;
  EXPECT_FALSE(FileExists(env, "/work/x"));
}

TEST(MakePathAbsoluteTest, Cases) {
  struct Case {
    const char* path;
    const char* current_directory;
    const char* expected;
    char separator = '/';
  };
  const std::vector<Case> cases = {
      {"quorvel.ini", "/work", "/work/quorvel.ini"},
      {"quorvel.ini", "/", "//quorvel.ini"},
      {" my settings.ini", "/work", "/work/ my settings.ini"},
      {"./quorvel.ini", "/work", "./quorvel.ini"},
      {"etc/quorvel.ini", "/work", "etc/quorvel.ini"},
      {"/etc/quorvel.ini", "/work", "/etc/quorvel.ini"},
      {"c:quorvel.ini", "/work", "/work/c:quorvel.ini"},  // a colon is an ordinary character
      {"a\\b.ini", "/work", "/work/a\\b.ini"},            // and so is a backslash
      {"", "/work", ""},
      // Windows: '\\' and a drive's ':' give a path a folder of its own.
      {"quorvel.ini", "D:\\export", "D:\\export\\quorvel.ini", '\\'},
      {".\\quorvel.ini", "D:\\export", ".\\quorvel.ini", '\\'},
      {"C:\\plant\\quorvel.ini", "D:\\export", "C:\\plant\\quorvel.ini", '\\'},
      {"C:quorvel.ini", "D:\\export", "C:quorvel.ini", '\\'},
      {"\\\\server\\share\\q.ini", "D:\\export", "\\\\server\\share\\q.ini", '\\'},
      {"etc/quorvel.ini", "D:\\export", "etc/quorvel.ini", '\\'},
  };
  for (const Case& c : cases) {
    std::string path = c.path;
    MakePathAbsolute(path, c.current_directory, c.separator);
    EXPECT_EQ(path, c.expected) << c.path;
  }
}

TEST(FullPathLookedAtTest, PutsTheCurrentDirectoryBeforeEveryRelativePath) {
  const struct {
    const char* path;
    const char* expected;
    char separator = '/';
  } kCases[] = {
      {"quorvel.ini", "/work/quorvel.ini"},
      {"etc/quorvel.ini", "/work/etc/quorvel.ini"},  // unlike MakePathAbsolute
      {"./quorvel.ini", "/work/./quorvel.ini"},
      {"  conf/s.ini ", "/work/conf/s.ini"},  // the blanks FileExists ignores
      {"/etc/quorvel.ini", "/etc/quorvel.ini"},
      {"quorvel.ini", "/work\\quorvel.ini", '\\'},
      {"C:\\plant\\q.ini", "C:\\plant\\q.ini", '\\'},
      {"\\\\server\\share\\q.ini", "\\\\server\\share\\q.ini", '\\'},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(FullPathLookedAt(c.path, "/work", c.separator), c.expected) << c.path;
  }
}

TEST(JoinPathTest, JoinsWithOneSlashAndKeepsAnExistingOne) {
  EXPECT_EQ(JoinPath("/data/out", "x.csv"), "/data/out/x.csv");
  EXPECT_EQ(JoinPath("out/", "x.csv"), "out//x.csv");
  EXPECT_EQ(JoinPath("", "x.csv"), "/x.csv");
}

}  // namespace
}  // namespace quorvel
