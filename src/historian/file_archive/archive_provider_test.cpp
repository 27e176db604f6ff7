/*
 * Runs the archive opener against real files in a temporary directory and compares whole error
 * texts, or rows turned into strings. Where a test needs a file, it writes one with ArchiveBuilder
 * or as raw bytes, then calls OpenError, which yields an empty string on success, or Open followed
 * by Query. Builders go out of scope before the file is opened, so the reader meets finished
 * files.
 */
#include "src/historian/file_archive/archive_provider.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "src/historian/backend/archive_format.h"
#include "src/historian/file_archive/testing/archive_test_fixture.h"
#include "src/platform/testing/temp_dir.h"

namespace quorvel {
namespace {

using test_support::ListDirectory;
using test_support::ReadFile;
using test_support::WriteFile;

using Rows = std::vector<std::string>;

// A window around every sample the tests store: every query names one.
const std::string kAllTime = "TimeStamp BETWEEN '1900-01-01' AND '2100-01-01' AND ";

// A small valid archive: the tag T (int32) with one sample.
void BuildSmallArchive(const std::string& path) {
  ArchiveBuilder archive(path);
  const std::int64_t tag = archive.AddTag("T", "int32");
  archive.AddSample(tag, UtcMicros(2018, 2, 14), std::int64_t{7});
}

// --- Files that are not (readable) archives ---------------------------------

TEST_F(ArchiveTest, MissingFileIsReportedAndNotCreated) {
  EXPECT_EQ(OpenError(path()), "archive file not found: " + path());
  EXPECT_EQ(OpenError(dir_ / "no/such/dir/plant.qva"),
            "archive file not found: " + dir_ / "no/such/dir/plant.qva");
  EXPECT_TRUE(ListDirectory(dir_.path()).empty());
}

// SQLite can take :memory: and a mode=memory URI as empty databases in memory, which would then
// fail as format version 0. Expecting "file not found" proves that both were looked up on disk.
TEST_F(ArchiveTest, NamesThatSqliteWouldTreatSpeciallyAreFileNames) {
  EXPECT_EQ(OpenError(":memory:"), "archive file not found: :memory:");
  EXPECT_EQ(OpenError("file:plant.qva?mode=memory"),
            "archive file not found: file:plant.qva?mode=memory");
  BuildSmallArchive(path());
  // The real archive exists under the part before the NUL, so a name cut off there, as a C string
  // would be, would open it without an error.
  const std::string with_nul = path() + std::string(1, '\0') + "x";
  EXPECT_EQ(OpenError(with_nul),
            "cannot open archive " + path() + "\\0x: a file name cannot hold a NUL byte");
}

TEST_F(ArchiveTest, EmptyDataSourceIsReported) {
  EXPECT_EQ(OpenError(""),
            "the historian connection names no archive file (its Data Source is empty)");
}

TEST_F(ArchiveTest, FilesThatAreNotArchivesAreReportedByName) {
  const std::string p = path();
  // A file passes three hurdles in turn: SQLite must read it, user_version must fit, and the
  // reading statements must prepare. An empty file passes the first, as SQLite takes it for an
  // empty database with user_version 0.
  const struct {
    const char* what;
    std::function<void()> make;
    std::string message;
  } kCases[] = {
      {"a directory", [&] { std::filesystem::create_directory(p); },
       "cannot open archive " + p + ": Is a directory"},
      {"a text file", [&] { WriteFile(p, "tagName, TimeStamp, Value, Quality\r\n"); },
       p + " is not a Quorvel archive (not a SQLite database file)"},
      {"an empty file", [&] { WriteFile(p, ""); },
       p + " is not a Quorvel archive (format version 0)"},
      {"a SQLite database of something else",
       [&] { ArchiveBuilder(p, "CREATE TABLE orders (id INTEGER);"); },
       p + " is not a Quorvel archive (format version 0)"},
      {"a version 1 database without the sample table",
       [&] {
         // The tag table is complete here. The sample statements are prepared before the tag
         // lookup, so the sample table is the first thing missed.
         ArchiveBuilder(p, "CREATE TABLE tag (id, name, value_type); PRAGMA user_version = 1;");
       },
       p + " is not a Quorvel archive (no such table: sample)"},
      {"a version 1 database with other columns",
       [&] {
         ArchiveBuilder(p,
                        "CREATE TABLE tag (id, name, kind); "
                        "CREATE TABLE sample (tag_id, time_us, value, quality); "
                        "PRAGMA user_version = 1;");
       },
       p + " is not a Quorvel archive (no such column: value_type)"},
      {"a newer format",
       [&] {
         ArchiveBuilder archive(p);
         archive.Exec("PRAGMA user_version = 2");
       },
       p + " has archive format version 2; this Quorvel reads version 1 \u2014 update Quorvel"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // Earlier cases leave a directory or a file at p; remove_all clears either and accepts a path
    // that does not exist.
    std::filesystem::remove_all(p);
    c.make();
    EXPECT_EQ(OpenError(p), c.message);
  }
}

TEST_F(ArchiveTest, OpeningNeverChangesTheFile) {
  WriteFile(path(), "");
  EXPECT_NE(OpenError(path()), "");
  EXPECT_EQ(std::filesystem::file_size(path()), 0u);
  EXPECT_EQ(ListDirectory(dir_.path()), Rows{"plant.qva"});
}

TEST_F(ArchiveTest, GarbageAfterAValidHeaderIsDamage) {
  BuildSmallArchive(path());
  std::string bytes = ReadFile(path());
  // The first 100 bytes are the SQLite file header; kept intact, they let the file pass as a
  // database, so the answer is damage and not "not a SQLite database file". Byte 100, the type of
  // the first b-tree page, becomes 791900 % 251 = 246, which is no page type.
  for (std::size_t i = 100; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7919 % 251);
  WriteFile(path(), bytes);
  EXPECT_EQ(OpenError(path()),
            "archive " + path() + " is damaged: database disk image is malformed");
}

// A file cut short may open (SQLite reads its pages lazily); then the pass
// that reaches the missing pages fails. Either way: an Error, no crash.
TEST_F(ArchiveTest, TruncatedArchiveFailsWithAClearError) {
  {
    ArchiveBuilder archive(path());
    const std::int64_t tag = archive.AddTag("T", "text");
    for (int i = 0; i < 20000; ++i) {
      archive.AddSample(tag, i * kMicrosPerSecond, "sample " + std::to_string(i));
    }
  }
  const std::string bytes = ReadFile(path());
  for (const double keep : {0.9, 0.5, 0.1}) {
    SCOPED_TRACE(keep);
    WriteFile(path(),
              bytes.substr(0, static_cast<std::size_t>(static_cast<double>(bytes.size()) * keep)));
    try {
      const auto session = Open();
      Query(*session, kAllTime + "TagName = T", "Value");
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.description()).rfind("archive " + path() + " is damaged: ", 0), 0u)
          << e.description();
    }
  }
}

// Whatever bytes an archive holds, reading it either works or ends in an
// Error; the sanitizer builds check that nothing worse happens.
TEST_F(ArchiveTest, CorruptedBytesGiveRowsOrAnErrorNeverACrash) {
  {
    ArchiveBuilder archive(path());
    for (const ValueType type : kValueTypes) {
      const std::int64_t tag = archive.AddTag(ValueTypeName(type), ValueTypeName(type));
      for (int i = 0; i < 300; ++i) {
        // The data strain the reader even before a byte changes: every third value is text
        // whatever the tag's type, and the integers outgrow int16 from i = 1 on (1000003).
        archive.AddSample(tag, i * kMicrosPerSecond,
                          i % 3 == 0 ? StoredValue("v" + std::to_string(i))
                                     : StoredValue(std::int64_t{i} * 1000003),
                          i % 2 == 0 ? StoredValue(std::int64_t{i}) : StoredValue("Good"));
      }
    }
  }
  const std::string original = ReadFile(path());
  // The fixed seed repeats the same damage on the same file, so a failing round can be reproduced.
  std::mt19937 random(7);
  for (int round = 0; round < 60; ++round) {
    std::string bytes = original;
    for (int flips = 0; flips < 20; ++flips) {
      // The header must survive for SQLite to read further. In a file of 8192 bytes the remainder
      // by 8092 is 0 to 8091, hence positions 100 to 8191.
      bytes[100 + random() % (bytes.size() - 100)] = static_cast<char>(random());
    }
    WriteFile(path(), bytes);
    try {
      const auto session = Open();
      for (const ValueType type : kValueTypes) {
        Query(*session, kAllTime + "TagName = " + std::string(ValueTypeName(type)),
              "TagName, TimeStamp, Value, Quality");
      }
    } catch (const Error&) {
    }
  }
}

TEST_F(ArchiveTest, ReadOnlyFileOpensAndNothingIsWrittenBeside) {
  BuildSmallArchive(path());
  std::filesystem::permissions(
      path(), std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
  const auto session = Open();
  EXPECT_EQ(Query(*session, kAllTime + "TagName = T", "Value"), Rows{"int32 7"});
  EXPECT_EQ(ListDirectory(dir_.path()), Rows{"plant.qva"});
}

TEST_F(ArchiveTest, WalModeArchiveIsRead) {
  {
    ArchiveBuilder archive(path());
    // The builder works inside a transaction, and SQLite cannot change to WAL within one. The mode
    // is stored in the file, so it still holds when the session opens it.
    archive.Exec("COMMIT");
    archive.Exec("PRAGMA journal_mode = WAL");
    const std::int64_t tag = archive.AddTag("T", "int32");
    archive.AddSample(tag, 0, std::int64_t{7});
  }
  const auto session = Open();
  EXPECT_EQ(Query(*session, kAllTime + "TagName = T", "Value"), Rows{"int32 7"});
}

// --- A writer's lock ---------------------------------------------------------

// Another program that holds the archive's write lock while it lives.
class Writer {
 public:
  explicit Writer(const std::string& path) {
    sqlite3_open(path.c_str(), &db_);
    // In rollback-journal mode an exclusive transaction shuts out readers too. It is left
    // uncommitted, so closing the connection rolls the insert back.
    sqlite3_exec(db_, "BEGIN EXCLUSIVE; INSERT INTO tag (name, value_type) VALUES ('W', 'text');",
                 nullptr, nullptr, nullptr);
  }
  ~Writer() { sqlite3_close(db_); }

 private:
  sqlite3* db_ = nullptr;
};

TEST_F(ArchiveTest, LockedArchiveGivesUpAfterTheTimeout) {
  BuildSmallArchive(path());
  // The fixture's timeout has to be the 100 ms named here. WaitText prints whole seconds in s and
  // the rest in ms, so the default of 10000 would read "10 s".
  const std::string expected =
      "archive " + path() + " is locked by a program writing to it; gave up after 100 ms";
  {
    Writer writer(path());
    EXPECT_EQ(OpenError(path()), expected);
  }
  // The session opens while no lock is held and keeps no read transaction until its first tag
  // lookup. The writer therefore gets its exclusive lock, and the query is what runs into it.
  const auto session = Open();
  Writer writer(path());
  try {
    Query(*session, kAllTime + "TagName = T");
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.description()), expected);
  }
}

// --- Login -------------------------------------------------------------------

TEST_F(ArchiveTest, ArchiveWithoutLoginsIsOpenToAnyone) {
  BuildSmallArchive(path());
  EXPECT_EQ(OpenError(path(), "", ""), "");
  EXPECT_EQ(OpenError(path(), "anyone", "anything"), "");
}

TEST_F(ArchiveTest, LoginNeedsAKnownUserAndHisPassword) {
  {
    ArchiveBuilder archive(path());
    archive.AddLogin("ops", "s3cret;'\"");
    archive.AddLogin("guest", "");
  }
  // Names match without regard to case, but spaces count: OPS is let in, "ops " is not. An empty
  // password is compared like any other, so guest gets in with it and is refused with x.
  const struct {
    const char* user;
    const char* password;
    bool accepted;
  } kCases[] = {
      {"ops", "s3cret;'\"", true},
      {"OPS", "s3cret;'\"", true},
      {"guest", "", true},
      {"ops", "s3cret", false},
      {"ops", "", false},
      {"nobody", "s3cret;'\"", false},
      {"", "", false},
      {"guest", "x", false},
      {"ops ", "s3cret;'\"", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.user) + "/" + c.password);
    const std::string message = OpenError(path(), c.user, c.password);
    if (c.accepted) {
      EXPECT_EQ(message, "");
    } else {
      EXPECT_EQ(message,
                "login refused for user '" + std::string(c.user) + "' (archive " + path() + ")");
    }
  }
}

TEST_F(ArchiveTest, DamagedPasswordHashRefusesTheLogin) {
  {
    ArchiveBuilder archive(path());
    // The password tried for ops equals the stored text, so a plain comparison would let it in.
    // The next row is far longer than the 128 bytes libsodium gives a hash string.
    archive.Exec("INSERT INTO login VALUES ('ops', 'not a hash')");
    archive.Exec("INSERT INTO login VALUES ('big', '" + std::string(5000, '$') + "')");
  }
  EXPECT_EQ(OpenError(path(), "ops", "not a hash"),
            "login refused for user 'ops' (archive " + path() + ")");
  EXPECT_EQ(OpenError(path(), "big", "x"), "login refused for user 'big' (archive " + path() + ")");
}

// --- What other writers may have stored -------------------------------------

// The provider suite checks the qualities of the format's kinds (text and
// integer); an archive written by other means may hold any other.
TEST_F(ArchiveTest, QualitiesOfOtherKindsComeAsNullOrAsErrorValues) {
  const struct {
    StoredValue stored;
    const char* expected;
  } kCases[] = {
      {StoredValue(), "null"},
      {1.5, "error 13"},
      {StoredBlob{"x"}, "error 13"},
  };
  {
    // The format asks for a quality on every sample.
    std::string schema(kArchiveSchemaSql);
    // The 17 characters include both spaces. If the schema's spacing changes, find returns npos
    // and replace throws std::out_of_range, so the test cannot go on with the constraint in place.
    schema.replace(schema.find("quality  NOT NULL"), 17, "quality");
    ArchiveBuilder archive(path(), schema);
    const std::int64_t tag = archive.AddTag("Q", "int32");
    for (std::size_t i = 0; i < std::size(kCases); ++i) {
      // The index serves as the time in microseconds, so the forward query returns the rows in the
      // order of kCases.
      archive.AddSample(tag, static_cast<std::int64_t>(i), std::int64_t{0}, kCases[i].stored);
    }
  }
  const auto session = Open();
  const Rows rows =
      Query(*session, "Direction = 'Forward' AND " + kAllTime + "TagName = Q", "Quality");
  ASSERT_EQ(rows.size(), std::size(kCases));
  for (std::size_t i = 0; i < std::size(kCases); ++i) EXPECT_EQ(rows[i], kCases[i].expected);
}

TEST_F(ArchiveTest, UnknownValueTypeIsAnErrorNamingTheTag) {
  {
    ArchiveBuilder archive(path());
    // The schema's CHECK would reject the type 'complex'; this lifts such checks for the builder's
    // connection.
    archive.Exec("PRAGMA ignore_check_constraints = ON");
    archive.AddSample(archive.AddTag("Odd", "complex"), 0, 1.0);
  }
  const auto session = Open();
  try {
    // Opening succeeds, since a value type is read only when its tag is looked up. The query says
    // odd but the message says Odd, because LookUpTag takes the name from the stored row.
    Query(*session, kAllTime + "TagName = odd");
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.description()),
              "archive " + path() +
                  ": tag 'Odd' has the value type 'complex', which is not one of float, double, "
                  "int16, int32, int64, bool, text and datetime");
  }
}

}  // namespace
}  // namespace quorvel
