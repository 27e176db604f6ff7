/*
 * Tests ArchiveFile on real files in a temp directory. Archives are made by Create and, where a
 * case needs damage or another version, changed over a plain SQLite connection before Open is
 * tried. Error texts are compared in full, so new wording in the messages has to be matched here.
 */
#include "src/historian/file_archive/write/archive_file.h"

#include <gtest/gtest.h>

#include <functional>

#include "src/platform/error.h"
#include "src/platform/host_env.h"
#include "src/platform/testing/error_of.h"
#include "src/platform/testing/temp_dir.h"

namespace quorvel {
namespace {

using test_support::ReadFile;
using test_support::TempDir;
using test_support::WriteFile;

class ArchiveFileTest : public ::testing::Test {
 protected:
  static std::string ErrorOf(const std::function<void()>& action) {
    return test_support::ErrorOf(action);
  }
  // Runs SQL on a file as plain SQLite; a missing file is made first.
  std::string Sqlite(const std::string& name, const std::string& sql) {
    if (!env_->PathExists(dir_ / name)) WriteFile(dir_ / name, "");
    Database db(dir_ / name, Database::Mode::kReadWrite, name);
    db.Execute(sql);
    // Closed before the path is returned, so that no second connection is open when a test goes on
    // to open the file.
    db.Close();
    return dir_ / name;
  }

  TempDir dir_;
  std::unique_ptr<Env> env_ = MakeHostEnv("quorvel-archive");
};

TEST_F(ArchiveFileTest, CreateMakesAnEmptyArchiveOfVersionOne) {
  ArchiveFile::Create(*env_, dir_ / "a.qva")->Close();
  // Reopening makes the checks read what reached the file, not the state of the connection that
  // created it.
  auto archive = ArchiveFile::Open(*env_, dir_ / "a.qva", ArchiveAccess::kRead);
  Database& db = archive->database();
  EXPECT_EQ(db.QueryInt64("PRAGMA user_version"), 1);
  // Counts are never negative, so a sum of 0 means that each table is empty; a missing table would
  // throw instead.
  EXPECT_EQ(db.QueryInt64("SELECT count(*) FROM tag") +
                db.QueryInt64("SELECT count(*) FROM "
                              "sample") +
                db.QueryInt64("SELECT count(*) FROM login"),
            0);
}

TEST_F(ArchiveFileTest, CreateNeverTouchesAnExistingFile) {
  WriteFile(dir_ / "a.qva", "precious");
  EXPECT_EQ(ErrorOf([&] { ArchiveFile::Create(*env_, dir_ / "a.qva"); }),
            "'" + dir_ / "a.qva" +
                "' exists already; create never overwrites a file: choose another name, or "
                "remove the file first if it is no longer needed");
  // The message alone would not show that the refusal came before any write; the unchanged content
  // does.
  EXPECT_EQ(ReadFile(dir_ / "a.qva"), "precious");
}

TEST_F(ArchiveFileTest, OpenRefusesWhatIsNotAVersionOneArchive) {
  // The files stop Open at successive checks. The missing one fails the existence test and the
  // text file the first query. The empty file and plain.db have version 0 and none of the three
  // tables. v2.qva has all its tables but version 2, and broken.qva has version 1 with two tables
  // left.
  WriteFile(dir_ / "text.qva", "tagName, TimeStamp, Value, Quality\r\n");
  WriteFile(dir_ / "empty.qva", "");
  const std::string plain = Sqlite("plain.db", "CREATE TABLE t (x)");
  ArchiveFile::Create(*env_, dir_ / "v2.qva")->Close();
  Sqlite("v2.qva", "PRAGMA user_version = 2");
  ArchiveFile::Create(*env_, dir_ / "broken.qva")->Close();
  Sqlite("broken.qva", "DROP TABLE login");
  const struct {
    const char* name;
    std::string message;
  } cases[] = {
      {"missing.qva", "archive '" + dir_ / "missing.qva" +
                          "' does not exist; make one with: quorvel-archive create " +
                          dir_ / "missing.qva"},
      {"text.qva", "'" + dir_ / "text.qva" + "' is not a Quorvel archive: file is not a database"},
      {"empty.qva",
       "'" + dir_ / "empty.qva" + "' is not a Quorvel archive: it holds no archive tables"},
      {"plain.db", "'" + plain + "' is not a Quorvel archive: it holds no archive tables"},
      {"v2.qva", "archive '" + dir_ / "v2.qva" +
                     "' has format version 2; this quorvel-archive handles version 1 only: use "
                     "the program that made the file"},
      {"broken.qva", "archive '" + dir_ / "broken.qva" +
                         "' is damaged: its tag, sample or login table is missing"},
  };
  for (const auto& c : cases) {
    // Bulk write is tried as well because it changes journal settings, which must not affect the
    // outcome of the check. Each file serves both rounds, so a failed open has to leave it fit for
    // the next.
    for (const ArchiveAccess access : {ArchiveAccess::kRead, ArchiveAccess::kBulkWrite}) {
      EXPECT_EQ(ErrorOf([&] { ArchiveFile::Open(*env_, dir_ / c.name, access); }), c.message);
    }
  }
  EXPECT_EQ(ReadFile(dir_ / "empty.qva"), "");  // opening did not make it a database
}

TEST_F(ArchiveFileTest, TagNamesAreUniqueWithoutRegardToCase) {
  auto archive = ArchiveFile::Create(*env_, dir_ / "a.qva");
  const TagRecord added = archive->AddTag("FIC101.PV", ValueType::kFloat, "Flow");
  EXPECT_EQ(archive->FindTag("fic101.pv")->id, added.id);
  EXPECT_EQ(archive->FindTag("fic101.pv")->name, "FIC101.PV");
  EXPECT_EQ(archive->FindTag("fic101.pv")->description, "Flow");
  // A leading part of a name is not a match; only the whole name is.
  EXPECT_FALSE(archive->FindTag("FIC101"));
  // The type differs from the first tag's, which shows that the name alone decides a clash.
  EXPECT_EQ(ErrorOf([&] { archive->AddTag("Fic101.Pv", ValueType::kText, ""); }),
            "archive '" + archive->path() +
                "' has a tag 'FIC101.PV' already (names are compared without regard to case); "
                "choose another name for 'Fic101.Pv'");
  const struct {
    const char* name;
    const char* message;
  } bad[] = {
      {"", "cannot add tag '': the name is empty"},
      {" T1", "cannot add tag ' T1': the name starts or ends with a blank"},
      {"T1 ", "cannot add tag 'T1 ': the name starts or ends with a blank"},
      {"T\r\n1",
       "cannot add tag 'T\r\n1': the name holds a control character (a tab or a line "
       "end, for example)"},
  };
  for (const auto& c : bad) {
    EXPECT_EQ(ErrorOf([&] { archive->AddTag(c.name, ValueType::kFloat, ""); }), c.message);
  }
  // Quotes, commas and slashes are allowed within a name; they reach SQLite as a bound value and
  // need no escaping. The larger id shows that a new row was made.
  EXPECT_TRUE(archive->AddTag("A \"quoted\", odd/name", ValueType::kText, "").id > added.id);
}

TEST_F(ArchiveFileTest, BulkWritingLeavesAnOrdinaryJournalBehind) {
  ArchiveFile::Create(*env_, dir_ / "a.qva")->Close();
  {
    auto archive = ArchiveFile::Open(*env_, dir_ / "a.qva", ArchiveAccess::kBulkWrite);
    // Declared after the archive and so destroyed before it: at the end of the block the statement
    // is gone when the archive's destructor closes the database and leaves WAL mode.
    Statement mode = archive->database().Prepare("PRAGMA journal_mode");
    ASSERT_TRUE(mode.Step());
    EXPECT_EQ(mode.ColumnText(0), "wal");
    // Ends the read, so the statement is not still active while the tag is written.
    mode.Reset();
    archive->AddTag("T", ValueType::kFloat, "");
  }
  auto archive = ArchiveFile::Open(*env_, dir_ / "a.qva", ArchiveAccess::kRead);
  Statement mode = archive->database().Prepare("PRAGMA journal_mode");
  ASSERT_TRUE(mode.Step());
  // WAL mode would show up in this new connection too, had the closing not switched the file back.
  EXPECT_EQ(mode.ColumnText(0), "delete");
  EXPECT_FALSE(env_->PathExists(dir_ / "a.qva-wal"));
  // The tag was written in WAL mode, so finding it shows that the log's content reached the main
  // file before the log went away.
  EXPECT_TRUE(archive->FindTag("T"));
}

}  // namespace
}  // namespace quorvel
