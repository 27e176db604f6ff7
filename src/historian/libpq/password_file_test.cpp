/*
 * Checks, against an in-memory FakeEnv, what is said about a libpq password file when a login had
 * no password. Each case puts one file under the looked-up path, then compares the whole answer:
 * std::nullopt when a line matches, otherwise a phrase that continues a sentence about the file.
 * MissingPasswordReason is expected to put the path and "no password supplied" before that phrase.
 */
#include "src/historian/libpq/password_file.h"

#include <gtest/gtest.h>

#include "src/platform/testing/fake_env.h"

namespace quorvel::postgres {
namespace {

// After the path come host, port, database and user, the order of a line's fields; joined with ':'
// they are the "db.plant:5432:plant:reader" the messages quote.
const PasswordFileLookup kLookup{"/home/op/.pgpass", "db.plant", "5432", "plant", "reader"};

TEST(PasswordFileProblemTest, TellsWhyTheFileGivesNoPassword) {
  const struct {
    const char* name;
    const char* content;  // nullptr: no file
    unsigned mode;
    const char* read_failure;  // "": the file reads
    std::optional<std::string> problem;
  } kCases[] = {
      {"no file", nullptr, 0600, "", "does not exist"},
      {"unreadable", "db.plant:5432:plant:reader:pw\n", 0600, "Permission denied",
       "cannot be read: Permission denied"},
      {"group access", "db.plant:5432:plant:reader:pw\n", 0640, "",
       "is ignored: group or world access (mode 0640); chmod 600 it"},
      {"world access", "db.plant:5432:plant:reader:pw\n", 0604, "",
       "is ignored: group or world access (mode 0604); chmod 600 it"},
      {"another user's line", "db.plant:5432:plant:admin:pw\n", 0600, "",
       "has no line for db.plant:5432:plant:reader"},
      {"another port", "db.plant:5433:*:*:pw\n", 0600, "",
       "has no line for db.plant:5432:plant:reader"},
      {"a line cut short", "db.plant:5432:plant:reader\n", 0600, "",
       "has no line for db.plant:5432:plant:reader"},
      {"a comment only", "#db.plant:5432:plant:reader:pw\n", 0600, "",
       "has no line for db.plant:5432:plant:reader"},
      {"an empty password", "db.plant:5432:plant:reader:\n", 0600, "",
       "has an empty password for db.plant:5432:plant:reader"},
      {"the line", "db.plant:5432:plant:reader:pw\n", 0600, "", std::nullopt},
      {"wildcards", "*:*:*:*:pw", 0600, "", std::nullopt},
      {"CR LF and an earlier line", "other:1:x:y:z\r\n*:5432:plant:reader:pw\r\n", 0400, "",
       std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new environment for each case, so that no file, mode or read failure carries over to the
    // next.
    FakeEnv env;
    env.AddDirectory("/home");
    env.AddDirectory("/home/op");
    if (c.content != nullptr) {
      env.AddFile(kLookup.path, c.content);
      env.SetFileMode(kLookup.path, c.mode);
    }
    // The pointer is read without a null check: a case whose file reads must give "", not nullptr.
    if (*c.read_failure != '\0') env.FailRead(kLookup.path, c.read_failure);
    EXPECT_EQ(PasswordFileProblem(env, kLookup), c.problem);
  }
}

// Windows shows no owner-only modes (every file reads as 0666) and libpq
// reads its pgpass.conf whatever they say: the file's lines decide.
TEST(PasswordFileProblemTest, ModesThatGuardNothingAreNotHeldAgainstTheFile) {
  FakeEnv env;
  env.SetModesUnguarded();
  env.AddDirectory("/home");
  env.AddDirectory("/home/op");
  env.AddFile(kLookup.path, "db.plant:5432:plant:reader:pw\n");
  env.SetFileMode(kLookup.path, 0666);
  EXPECT_EQ(PasswordFileProblem(env, kLookup), std::nullopt);
  // Same path, another user's line: unguarded modes lift the mode check but not the match.
  env.AddFile(kLookup.path, "db.plant:5432:plant:admin:pw\n");
  EXPECT_EQ(PasswordFileProblem(env, kLookup), "has no line for db.plant:5432:plant:reader");
}

// libpq's escapes: a '\' takes the next character as it is, so a field may
// hold ':' and '\'.
TEST(PasswordFileProblemTest, MatchesEscapedFieldsAsLibpqDoes) {
  // In memory the database is the three characters a\b, so the file must spell it a\\b; a single
  // '\' there would take the 'b' and leave "ab". The host's ':' needs a '\' too, or the host field
  // ends at "/run/pg" and "sock" is read as the port.
  const PasswordFileLookup lookup{"/p", "/run/pg:sock", "5432", "a\\b", "op"};
  const struct {
    const char* line;
    bool matches;
  } kCases[] = {
      {"/run/pg\\:sock:5432:a\\\\b:op:pw", true},
      {"/run/pg:sock:5432:a\\\\b:op:pw", false},
      {"/run/pg\\:sock:5432:a\\b:op:pw", false},
      {"/run/pg\\:sock:5432:*:op:pw", true},
      {"*:5432:a\\\\b:o:pw", false},
  };
  for (const auto& c : kCases) {
    FakeEnv env;
    env.AddFile("/p", c.line);
    // Only whether there is a problem is compared, so a match must give none.
    EXPECT_EQ(PasswordFileProblem(env, lookup).has_value(), !c.matches) << c.line;
  }
}

TEST(MissingPasswordReasonTest, NamesTheFileOrLeavesTheReasonToLibpq) {
  FakeEnv env;
  EXPECT_EQ(MissingPasswordReason(env, kLookup),
            "no password supplied; password file '/home/op/.pgpass' does not exist");
  // TryConnect fills in a lookup only when libpq lacked a password; without one there is no reason
  // to give.
  EXPECT_EQ(MissingPasswordReason(env, std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace quorvel::postgres
