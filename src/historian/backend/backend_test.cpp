// A stub backend added as a new one would be: a registration of its own
// in a table beside the file archive's, and a suite line. Both programs
// take its readers, its advice, its writer and its help from that table
// alone; nothing else knows of it.

#include "src/historian/backend/backend.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "src/historian/backend/testing/fake_provider.h"
#include "src/historian/backend/testing/provider_suite.h"
#include "src/platform/error.h"
#include "src/platform/testing/error_of.h"
#include "src/platform/testing/fake_env.h"

namespace quorvel {
namespace {

using test_support::ErrorOf;

// The stub backend's whole state: an archive held in memory read through
// "stub://", a plant's tables behind "stub://" with a source description,
// and the archives its writer was asked for.
struct StubServer {
  MemoryArchive archive;
  FakeHistorian tables;
  std::vector<std::string> written;
};

Backend StubBackend(StubServer& server) {
  Backend backend;
  backend.archive_schemes = {"stub"};
  backend.archive_reader = [&server](Env& env) { return server.archive.Opener(env); };
  backend.source_schemes = {"stub"};
  backend.source_reader = [&server](Env& /*env*/, std::string_view /*scheme*/) {
    return server.tables.Opener();
  };
  backend.long_server_advice = [](std::string_view text) -> std::optional<std::string> {
    if (text.starts_with("stub://")) return "name a stub server by its alias";
    return std::nullopt;
  };
  backend.help_note = "A stub server is read too.\n";
  backend.open_archive = [&server](Env& /*env*/, const std::string& location,
                                   ArchiveAccess /*access*/) -> std::unique_ptr<ArchiveStore> {
    server.written.push_back(location);
    return nullptr;
  };
  backend.summarize_source = [](Env& /*env*/, const ConnectionTarget& /*target*/,
                                bool /*time_ranges*/) {
    return SourceSummary{"stub layout", {}, {}};
  };
  backend.check_source_description = [](Env& /*env*/, const std::string& file) {
    throw Error("source " + file + ": checked by the stub");
  };
  return backend;
}

// The file archive's place in the table: every other Data Source, and the
// advice for any server.
Backend FileBackend(FakeHistorian& files) {
  Backend backend;
  backend.file_reader = [&files](Env& /*env*/) { return files.Opener(); };
  backend.long_server_advice = [](std::string_view /*text*/) -> std::optional<std::string> {
    return "name the file by a shorter path";
  };
  backend.advises_any_server = true;
  backend.help_note = "Archive files are read.\n";
  backend.open_archive = [](Env& /*env*/, const std::string& /*location*/,
                            ArchiveAccess /*access*/) -> std::unique_ptr<ArchiveStore> {
    return nullptr;
  };
  backend.check_source_description = [](Env& /*env*/, const std::string& file) {
    throw Error("source " + file + ": checked by the file backend");
  };
  return backend;
}

class BackendTableTest : public ::testing::Test {
 protected:
  BackendTableTest() : table_{FileBackend(files_), StubBackend(stub_)} {}

  ProviderOpener Opener() {
    ProviderRegistry providers;
    AddBackends(providers, table_, env_);
    return providers.Opener();
  }

  FakeEnv env_;
  FakeHistorian files_;
  StubServer stub_;
  std::vector<Backend> table_;
};

TEST_F(BackendTableTest, TheExporterReadsTheStubThroughItsRegistrationAlone) {
  const ProviderOpener opener = Opener();
  opener(ConnectionTarget{"plant.qva", "", ""});
  EXPECT_EQ(files_.sessions_opened(), 1U);
  opener(ConnectionTarget{"Stub://plant/archive", "", ""});
  EXPECT_EQ(files_.sessions_opened(), 1U);
  ConnectionTarget tables{"stub://plant/tables", "", ""};
  tables.source = "plant.source";
  opener(tables);
  ASSERT_EQ(stub_.tables.targets().size(), 1U);
  EXPECT_EQ(stub_.tables.targets()[0].source, "plant.source");
  ConnectionTarget elsewhere{"plant.qva", "", ""};
  elsewhere.source = "plant.source";
  EXPECT_EQ(ErrorOf([&] { opener(elsewhere); }),
            "source plant.source: the tables a source description names are read from a "
            "database server, and server names none; accepted: stub://");
}

TEST_F(BackendTableTest, EachBackendGivesItsOwnAdviceAndHelp) {
  EXPECT_EQ(LongServerAdvice(table_, "stub://a-long-alias"), "name a stub server by its alias");
  EXPECT_EQ(LongServerAdvice(table_, "plant.qva"), "name the file by a shorter path");
  EXPECT_EQ(LongServerAdvice({}, "plant.qva"), "");
  EXPECT_EQ(HelpNotes(table_), "Archive files are read.\nA stub server is read too.\n");
  EXPECT_EQ(ErrorOf([&] { SourceDescriptionChecker(table_, env_)("plant.source", "plant.qva"); }),
            "source plant.source: checked by the file backend");
  EXPECT_EQ(
      ErrorOf([&] { SourceDescriptionChecker(table_, env_)("plant.source", "STUB://plant"); }),
      "source plant.source: checked by the stub");
  EXPECT_EQ(ErrorOf([&] { SourceDescriptionChecker({}, env_)("plant.source", "stub://plant"); }),
            "(no error)");
}

TEST_F(BackendTableTest, QuorvelArchiveFindsTheStubsWriterByItsScheme) {
  EXPECT_EQ(ServerArchiveBackendOf(table_, "STUB://plant/archive"), &table_[1]);
  EXPECT_EQ(ServerArchiveBackendOf(table_, "stub:/plant/archive"), nullptr);
  EXPECT_EQ(ServerArchiveBackendOf(table_, "plant.qva"), nullptr);
  EXPECT_EQ(FileArchiveBackendOf(table_), &table_[0]);
  EXPECT_EQ(SourceSummaryBackendOf(table_, "stub://plant/tables"), &table_[1]);
  EXPECT_EQ(SourceSummaryBackendOf(table_, "odbc:DSN=plant"), &table_[1]);
  EXPECT_EQ(ServerArchiveBackendOf({}, "stub://plant"), nullptr);
  EXPECT_EQ(FileArchiveBackendOf({}), nullptr);
}

// The suite line: the stub's archive, opened through the table, answers
// as every archive does.
class StubStore final : public SampleStore {
 public:
  std::int64_t AddTag(std::string_view name, ValueType type) override {
    return server_.archive.AddTag(name, type);
  }
  void AddSample(std::int64_t tag_id, std::int64_t utc_us, const StoredValue& value,
                 const StoredQuality& quality) override {
    server_.archive.AddSample(tag_id, utc_us, value,
                              std::visit([](auto stored) { return StoredValue(stored); }, quality));
  }
  std::unique_ptr<ProviderSession> Open(Env& env) override {
    const Backend table[] = {StubBackend(server_)};
    ProviderRegistry providers;
    AddBackends(providers, table, env);
    return providers.Opener()(ConnectionTarget{"stub://plant/archive", "", ""});
  }

 private:
  StubServer server_;
};

QUORVEL_PROVIDER_QUERY_SUITE(StubBackend, [] { return std::make_unique<StubStore>(); });

}  // namespace
}  // namespace quorvel
