#include "src/historian/backend/provider_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "src/historian/backend/testing/fake_provider.h"
#include "src/historian/data_source_mask.h"
#include "src/historian/scheme_router.h"
#include "src/platform/error.h"
#include "src/platform/testing/error_of.h"

namespace quorvel {
namespace {

// Which provider opened a target, by the name of its fake historian.
class ProviderRegistryTest : public ::testing::Test {
 protected:
  // Two refused forms as backends register them (historian/backend/
  // backend.h): libpq's pairs, which a file of the name overrides, and a
  // plant's SQLite file, which nothing does. The backends' own texts are
  // checked in src/backends_test.cpp.
  ProviderRegistryTest() {
    registry_.SetFileProvider(file_.Opener());
    registry_.AddUriScheme("postgresql", server_.Opener());
    registry_.AddUriScheme("postgres", server_.Opener());
    registry_.AddRefusedForm({IsKeywordValueConnection, "is keyword=value pairs", true});
    registry_.AddRefusedForm({IsSqliteConnection, "names a SQLite database", false});
  }

  std::string ProviderOf(const std::string& data_source) {
    const std::size_t file_before = file_.sessions_opened();
    const std::size_t server_before = server_.sessions_opened();
    registry_.Opener()(ConnectionTarget{data_source, "user", "pw"});
    if (file_.sessions_opened() > file_before) return "file";
    if (server_.sessions_opened() > server_before) return "server";
    return "none";
  }

  FakeHistorian file_;
  FakeHistorian server_;
  ProviderRegistry registry_;
};

TEST_F(ProviderRegistryTest, TheFormOfTheDataSourcePicksTheProvider) {
  const struct {
    const char* data_source;
    const char* provider;
  } kCases[] = {
      {"/var/lib/plant/archive.qva", "file"},
      {"plant.qva", "file"},
      {"", "file"},
      {"postgresql://host:5432/plant", "server"},
      {"postgres://u:pw@host/plant?sslmode=verify-full", "server"},
      {"PostgreSQL:///?service=plant", "server"},
      {"postgresql:/host/plant", "file"},
      {"postgresql", "file"},
      {"./postgresql://host/plant", "file"},
      {"http://host/plant", "file"},
      {"file:plant.qva?mode=memory", "file"},
      {"1postgresql://host", "file"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.data_source);
    EXPECT_EQ(ProviderOf(c.data_source), c.provider);
  }
}

TEST_F(ProviderRegistryTest, TheProviderGetsTheTargetAsItCame) {
  registry_.Opener()(ConnectionTarget{"POSTGRES://h/db", "op", "s3cret"});
  ASSERT_EQ(server_.targets().size(), 1u);
  EXPECT_EQ(server_.targets()[0].data_source, "POSTGRES://h/db");
  EXPECT_EQ(server_.targets()[0].user_id, "op");
  EXPECT_EQ(server_.targets()[0].password, "s3cret");
}

TEST_F(ProviderRegistryTest, ASchemeGivenAgainKeepsTheLaterProvider) {
  FakeHistorian later;
  registry_.AddUriScheme("POSTGRESQL", later.Opener());
  registry_.Opener()(ConnectionTarget{"postgresql://h/db", "", ""});
  EXPECT_EQ(later.sessions_opened(), 1u);
  EXPECT_EQ(server_.sessions_opened(), 0u);
}

// A text of the error an opener throws for the target, or "" when it opens.
std::string OpenError(const ProviderOpener& opener, const std::string& data_source) {
  return test_support::ErrorOf([&] { opener(ConnectionTarget{data_source, "user", "pw"}); }, "");
}

TEST(ProviderRegistryErrorsTest, AnUnavailableProviderFailsWithoutRepeatingTheDataSource) {
  ProviderRegistry registry;
  registry.AddUriScheme("postgresql", UnavailableProvider("a server archive (postgresql://)"));
  EXPECT_EQ(OpenError(registry.Opener(), "postgresql://op:s3cret@host/plant"),
            "the historian connection names a server archive (postgresql://), which this "
            "Quorvel cannot open");
  EXPECT_EQ(OpenError(registry.Opener(), "plant.qva"),
            "the historian connection has no provider for archive files");
}

// Regression: a libpq keyword/value connection was taken for the path of an
// archive file, and its password shown in the file provider's message.
TEST_F(ProviderRegistryTest, AKeywordValueConnectionIsRefusedWithItsPasswordMasked) {
  EXPECT_EQ(OpenError(registry_.Opener(), "host=db.plant dbname=hist password=QQ1aQQ2b"),
            "the historian connection 'host=db.plant dbname=hist password=****' is keyword=value "
            "pairs");
  EXPECT_EQ(file_.sessions_opened(), 0u);
  EXPECT_EQ(ProviderOf("./host=db.qva"), "file");
}

// Regression: every path with a word and '=' before any '/' was refused as
// a keyword/value connection, an existing archive file too.
TEST_F(ProviderRegistryTest, APathThatHoldsAnEqualsSignIsAnArchiveFile) {
  const std::vector<std::string> existing = {"host=db.qva", "dbname=plant"};
  registry_.SetFileProvider(file_.Opener(), [&existing](const std::string& path) {
    return std::find(existing.begin(), existing.end(), path) != existing.end();
  });
  const struct {
    const char* data_source;
    const char* provider;
  } kCases[] = {
      {"k=v.db", "file"},
      {"plant=north/archive.qva", "file"},
      {"/data/plant=north/archive.qva", "file"},
      {"host=db.qva", "file"},
      {"dbname=plant", "file"},
      {"host=db.qva port=5432", "none"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.data_source);
    const std::string error = OpenError(registry_.Opener(), c.data_source);
    EXPECT_EQ(error.empty() ? "file" : "none", std::string(c.provider)) << error;
  }
}

// A plant's SQLite file (sqlite:PATH) is read only as a source description
// tells, by the source scheme "sqlite"; without one it is refused, never
// taken for the path of an archive file.
TEST_F(ProviderRegistryTest, ASqliteFileGoesToItsSourceSchemeOnly) {
  FakeHistorian sqlite;
  registry_.AddSourceScheme("sqlite", sqlite.Opener());
  ConnectionTarget target{"SQLite:/data/plant=north.db", "", ""};
  target.source = "source.ini";
  registry_.Opener()(target);
  ASSERT_EQ(sqlite.targets().size(), 1u);
  EXPECT_EQ(sqlite.targets()[0].data_source, "SQLite:/data/plant=north.db");
  EXPECT_EQ(OpenError(registry_.Opener(), "sqlite:/data/plant.db"),
            "the historian connection 'sqlite:/data/plant.db' names a SQLite database");
  EXPECT_EQ(file_.sessions_opened(), 0u);
}

// A form that never yields to a file is refused even where a file of that
// name exists; one that yields is refused only where none does.
TEST_F(ProviderRegistryTest, AFileOfTheNameOverridesOnlyTheFormsThatYieldToIt) {
  registry_.SetFileProvider(file_.Opener(), [](const std::string& /*path*/) { return true; });
  EXPECT_EQ(OpenError(registry_.Opener(), "sqlite:plant=north.db"),
            "the historian connection 'sqlite:plant=north.db' names a SQLite database");
  EXPECT_EQ(ProviderOf("host=db port=5432"), "file");
}

}  // namespace
}  // namespace quorvel
