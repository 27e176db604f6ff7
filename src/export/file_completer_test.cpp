/*
 * Runs FileCompleter against a FakeEnv that records operations and can be told to fail a close.
 * Completion may run on another thread, so each test checks the outcome only after a call that
 * waits for it: a second Hand, Wait, TakeFailure or the destructor. Each env is declared before
 * its completer and so outlives the worker that uses it.
 */
#include "src/export/file_completer.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "src/platform/error.h"
#include "src/platform/testing/fake_env.h"

namespace quorvel {
namespace {

// Create is passed no time, so the stamp in these names must be the one a fresh FakeEnv leads to.
const std::string kA = "/work/20180216_124848_A.csv";
const std::string kB = "/work/20180216_124848_B.csv";

std::unique_ptr<ExportFile> Written(FakeEnv& env, std::string_view tag) {
  std::unique_ptr<ExportFile> file = ExportFile::Create(env, "/work", tag);
  file->FinishWriting();
  return file;
}

// The position of an operation in the env's record, or -1.
std::ptrdiff_t PositionOf(const FakeEnv& env, const std::string& operation) {
  const std::vector<std::string> operations = env.operations();
  const auto found = std::find(operations.begin(), operations.end(), operation);
  return found == operations.end() ? -1 : found - operations.begin();
}

TEST(FileCompleterTest, FilesGetTheirNamesInTheOrderTheyWereHandedOver) {
  FakeEnv env;
  FileCompleter completer;
  completer.Hand(Written(env, "A"));
  completer.Hand(Written(env, "B"));
  completer.Wait();
  EXPECT_TRUE(env.IsSynced(kA));
  EXPECT_TRUE(env.IsSynced(kB));
  const std::ptrdiff_t rename_a = PositionOf(env, "rename " + kA + ".part " + kA);
  const std::ptrdiff_t rename_b = PositionOf(env, "rename " + kB + ".part " + kB);
  // A missing rename of A gives -1, which would pass the comparison below; a missing rename of B
  // fails it.
  ASSERT_GE(rename_a, 0);
  EXPECT_LT(rename_a, rename_b);
}

TEST(FileCompleterTest, FailureIsReportedAtTheNextHandOverWhichIsRefused) {
  FakeEnv env;
  // Set on the .part name, which the file still has when it is closed.
  env.FailClose(kA + ".part", "Input/output error");
  FileCompleter completer;
  completer.Hand(Written(env, "A"));
  try {
    completer.Hand(Written(env, "B"));
    FAIL() << "no error";
  } catch (const Error& error) {
    EXPECT_STREQ(error.what(), ("cannot write '" + kA + ".part': Input/output error").c_str());
  }
  EXPECT_FALSE(env.HasFile(kA));
  EXPECT_TRUE(env.HasFile(kB + ".part"));
  EXPECT_FALSE(env.HasFile(kB));
  // The throwing Hand used up A's failure and did not take B in hand.
  EXPECT_NO_THROW(completer.Wait());
}

TEST(FileCompleterTest, WaitThrowsTheFailureAndTakeFailureReturnsIt) {
  for (const bool take : {false, true}) {
    SCOPED_TRACE(take ? "TakeFailure" : "Wait");
    FakeEnv env;
    env.FailClose(kA + ".part", "Input/output error");
    FileCompleter completer;
    completer.Hand(Written(env, "A"));
    const std::string expected = "cannot write '" + kA + ".part': Input/output error";
    if (take) {
      const std::exception_ptr failure = completer.TakeFailure();
      // Rethrowing a null exception_ptr is undefined, so the test stops here on null.
      ASSERT_NE(failure, nullptr);
      try {
        std::rethrow_exception(failure);
      } catch (const Error& error) {
        EXPECT_EQ(error.what(), expected);
      }
    } else {
      try {
        completer.Wait();
        // Unlike FAIL, this does not return, so the check after the branches still runs.
        ADD_FAILURE() << "no error";
      } catch (const Error& error) {
        EXPECT_EQ(error.what(), expected);
      }
    }
    // Reported once.
    EXPECT_EQ(completer.TakeFailure(), nullptr);
  }
}

TEST(FileCompleterTest, ClaimedStagingFileWhoseNameIsTakenFailsAtTheNextHandOver) {
  FakeEnv env;
  FileCompleter completer;
  std::unique_ptr<ExportFile> parked = ExportFile::CreateStaging(env, "/work", "A", "1");
  parked->Park();
  // Claimed while the name is still free, so the clash comes up only at the rename.
  parked->Claim({});
  // Another program takes the name between the claim and the rename.
  env.AddFile(kA, "another program's file");
  completer.Hand(std::move(parked));
  try {
    completer.Hand(Written(env, "B"));
    FAIL() << "no error";
  } catch (const Error& error) {
    EXPECT_EQ(error.what(), "cannot give the export file its name '" + kA +
                                "': another file took that name meanwhile; the rows are kept in '" +
                                kA + ".part'");
  }
  EXPECT_EQ(env.FileContent(kA), "another program's file");
}

TEST(FileCompleterTest, FileStillInHandIsCompletedWhenTheCompleterGoes) {
  FakeEnv env;
  {
    // No Wait here: leaving the inner scope runs the destructor, which has to complete A before
    // the checks.
    FileCompleter completer;
    completer.Hand(Written(env, "A"));
  }
  EXPECT_TRUE(env.IsSynced(kA));
  EXPECT_FALSE(env.HasFile(kA + ".part"));
}

}  // namespace
}  // namespace quorvel
