/*
 * Checks password reading and user management together, from the prompt to the stored hash.
 * ScriptedSource stands in for a terminal or a pipe, so ReadNewPassword and AddUser run without
 * real input. StreamPasswordSource is tested on string streams, and the UsersTest fixture runs
 * AddUser and RemoveUser against an archive file made afresh for each test.
 */
#include "tools/archive/commands/users.h"

#include <gtest/gtest.h>

#include <deque>
#include <sstream>

#include "src/historian/file_archive/login_hash.h"
#include "src/historian/file_archive/write/archive_file.h"
#include "src/platform/error.h"
#include "src/platform/host_env.h"
#include "src/platform/testing/error_of.h"
#include "src/platform/testing/temp_dir.h"
#include "tools/archive/cli/password_source.h"

namespace quorvel {
namespace {

using test_support::ErrorOf;
using test_support::TempDir;

// Hands out scripted lines and records the prompts it was given.
class ScriptedSource : public PasswordSource {
 public:
  // The interactive flag makes ReadNewPassword ask twice, so such a script needs two matching
  // lines to succeed.
  ScriptedSource(bool interactive, std::deque<std::string> lines)
      : interactive_(interactive), lines_(std::move(lines)) {}
  bool interactive() const override { return interactive_; }
  std::size_t ReadLine(std::string_view prompt, std::span<char> buffer) override {
    prompts.emplace_back(prompt);
    // One prompt more than the script allows fails the test instead of reading stale text.
    if (lines_.empty()) throw Error("no more input");
    const std::string line = lines_.front();
    lines_.pop_front();
    std::copy(line.begin(), line.end(), buffer.begin());
    return line.size();
  }
  std::vector<std::string> prompts;

 private:
  bool interactive_;
  std::deque<std::string> lines_;
};

TEST(ReadNewPasswordTest, AsksAPersonTwiceAndAStreamOnce) {
  ScriptedSource person(true, {"s3cret", "s3cret"});
  Password typed;
  ReadNewPassword(person, "bob", typed);
  EXPECT_EQ(typed.view(), "s3cret");
  EXPECT_EQ(person.prompts,
            (std::vector<std::string>{"Password for bob: ", "Repeat the password for bob: "}));
  ScriptedSource stream(false, {"piped"});
  Password piped;
  ReadNewPassword(stream, "bob", piped);
  EXPECT_EQ(piped.view(), "piped");
  EXPECT_EQ(stream.prompts.size(), 1u);
}

TEST(ReadNewPasswordTest, RefusesEmptyAndMismatchedPasswordsWithoutShowingThem) {
  const struct {
    bool interactive;
    std::deque<std::string> lines;
    const char* message;
  } cases[] = {
      {false, {""}, "the password for user 'bob' is empty; an empty password is not accepted"},
      {true, {"", ""}, "the password for user 'bob' is empty; an empty password is not accepted"},
      {true,
       {"s3cret", "s3cre7"},
       "the two passwords typed for user 'bob' differ; nothing was changed"},
  };
  for (const auto& c : cases) {
    ScriptedSource source(c.interactive, c.lines);
    Password password;
    EXPECT_EQ(ErrorOf([&] { ReadNewPassword(source, "bob", password); }), c.message);
    // After a refusal the password holds nothing, not even the first of two entries that differ.
    EXPECT_EQ(password.view(), "");
  }
}

// Only the line end goes: the space after "two words" is part of the password. A bare line end
// yields an empty password here without an error; refusing it is left to ReadNewPassword.
TEST(StreamPasswordSourceTest, TakesOneLineWithoutItsLineEnd) {
  const struct {
    const char* input;
    const char* expected;
  } cases[] = {
      {"pw\n", "pw"}, {"pw\r\n", "pw"}, {"pw", "pw"}, {"two words \nnext\n", "two words "},
      {"\n", ""},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.input);
    StreamPasswordSource source(in);
    Password password;
    // ReadLine fills the buffer and returns the byte count; until set_size is given that count,
    // view() does not show the text.
    password.set_size(source.ReadLine("ignored", password.buffer()));
    EXPECT_EQ(password.view(), c.expected) << c.input;
  }
}

TEST(StreamPasswordSourceTest, RefusesNoInputAndOverlongLines) {
  std::istringstream empty("");
  StreamPasswordSource none(empty);
  Password password;
  EXPECT_EQ(ErrorOf([&] { none.ReadLine("", password.buffer()); }),
            "no password on standard input: give it as the first line, or run the command at a "
            "terminal to be asked for it");
  // One byte over the limit, 1025 in all, and without a line end.
  std::istringstream huge(std::string(kMaxPasswordBytes + 1, 'x'));
  StreamPasswordSource too_long(huge);
  EXPECT_EQ(ErrorOf([&] { too_long.ReadLine("", password.buffer()); }),
            "the password on standard input is too long: at most 1024 bytes are accepted");
}

class UsersTest : public ::testing::Test {
 protected:
  void SetUp() override { archive_ = ArchiveFile::Create(*env_, dir_ / "a.qva"); }

  // Gives "NAME HASH" with the name as stored, or an empty string when there is no such user. It
  // reads the table directly, so the checks do not lean on FindUser.
  std::string StoredHash(const std::string& name) {
    Statement query =
        archive_->database().Prepare("SELECT name, password_hash FROM login WHERE name = ?1");
    query.BindText(1, name);
    if (!query.Step()) return "";
    return std::string(query.ColumnText(0)) + " " + std::string(query.ColumnText(1));
  }
  // A stream source is asked once, so one scripted line is enough.
  void Add(const std::string& name, const std::string& password, bool replace) {
    ScriptedSource source(false, {password});
    AddUser(*archive_, name, source, replace);
  }

  // Members are destroyed in reverse order: the archive goes first, then the environment, and the
  // directory last, when nothing in it is in use.
  TempDir dir_;
  std::unique_ptr<Env> env_ = MakeHostEnv("quorvel-archive");
  std::unique_ptr<ArchiveFile> archive_;
};

TEST_F(UsersTest, StoresOnlyAHashAndReplacesItOnlyWhenAsked) {
  Add("Bob", "first", false);
  const std::string stored = StoredHash("bob");
  ASSERT_TRUE(stored.starts_with("Bob $argon2id$")) << stored;
  EXPECT_EQ(stored.find("first"), std::string::npos);
  // Skips the four characters of "Bob " to leave the hash alone.
  EXPECT_TRUE(VerifyPassword(stored.substr(4), "first"));

  // The message names the stored "Bob", not the "BOB" that was typed.
  EXPECT_EQ(ErrorOf([&] { Add("BOB", "second", false); }),
            "archive '" + archive_->path() +
                "' has a user 'Bob' already; use --replace to give it a new password");
  // An identical hash shows that the refused call wrote nothing.
  EXPECT_EQ(StoredHash("bob"), stored);

  Add("BOB", "second", true);
  const std::string replaced = StoredHash("bob");
  EXPECT_TRUE(replaced.starts_with("Bob $argon2id$")) << replaced;  // the name keeps its spelling
  EXPECT_FALSE(VerifyPassword(replaced.substr(4), "first"));
  EXPECT_TRUE(VerifyPassword(replaced.substr(4), "second"));
}

TEST_F(UsersTest, RefusesUnusableNamesBeforeAskingForAPassword) {
  // Empty, a leading space, a trailing space and a control character inside the name.
  for (const char* name : {"", " bob", "bob ", "bo\tb"}) {
    ScriptedSource source(false, {"pw"});
    EXPECT_TRUE(
        ErrorOf([&] { AddUser(*archive_, name, source, false); }).starts_with("cannot add user '"))
        << name;
    // No prompt was recorded, which proves that the name is checked before the source is read.
    EXPECT_TRUE(source.prompts.empty());
  }
}

TEST_F(UsersTest, RemovesUsersAndCountsThoseLeft) {
  Add("alice", "a", false);
  Add("bob", "b", false);
  // Matches "alice" in spite of the capitals, and bob is the one left.
  EXPECT_EQ(RemoveUser(*archive_, "ALICE"), 1);
  EXPECT_EQ(StoredHash("alice"), "");
  // With nothing stored to quote, the message repeats the name as typed.
  EXPECT_EQ(ErrorOf([&] { RemoveUser(*archive_, "alice"); }),
            "archive '" + archive_->path() + "' has no user 'alice'");
  // Removing the last user is allowed; the 0 is what RunRemoveUser looks for before it warns that
  // login is off.
  EXPECT_EQ(RemoveUser(*archive_, "bob"), 0);
}

}  // namespace
}  // namespace quorvel
