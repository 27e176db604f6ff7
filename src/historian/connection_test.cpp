#include "src/historian/connection.h"

#include <gtest/gtest.h>

#include <string>

#include "src/historian/backend/testing/fake_provider.h"
#include "src/historian/connection_string.h"
#include "src/platform/error.h"
#include "src/platform/testing/error_of.h"

namespace quorvel {
namespace {

class ConnectionTest : public ::testing::Test {
 protected:
  // The description of the Error that Open throws ("" when it opens).
  std::string OpenError(const std::string& connection_string) {
    Connection connection(historian_.Opener());
    connection.SetConnectionString(connection_string);
    return test_support::ErrorOf([&] { connection.Open(); }, "");
  }

  FakeHistorian historian_;
};

TEST_F(ConnectionTest, OpenHandsDataSourceUserAndPasswordToTheProvider) {
  Connection connection(historian_.Opener());
  connection.SetConnectionString(BuildConnectionString("/data/plant.qva", "ops", "s;cr\"t"));
  connection.Open();
  EXPECT_TRUE(connection.IsOpen());
  ASSERT_EQ(historian_.targets().size(), 1u);
  EXPECT_EQ(historian_.targets()[0].data_source, "/data/plant.qva");
  EXPECT_EQ(historian_.targets()[0].user_id, "ops");
  EXPECT_EQ(historian_.targets()[0].password, "s;cr\"t");
}

TEST_F(ConnectionTest, MissingKeysGiveEmptyValues) {
  EXPECT_EQ(OpenError("Provider=ihOLEDB.iHistorian.1"), "");
  ASSERT_EQ(historian_.targets().size(), 1u);
  EXPECT_EQ(historian_.targets()[0].data_source, "");
  EXPECT_EQ(historian_.targets()[0].user_id, "");
  EXPECT_EQ(historian_.targets()[0].password, "");
}

TEST_F(ConnectionTest, ProviderIsComparedWithoutRegardToCase) {
  EXPECT_EQ(OpenError("provider = IHOLEDB.IHISTORIAN.1 ;Data Source=x"), "");
}

TEST_F(ConnectionTest, RejectsOtherProvidersWithoutOpening) {
  EXPECT_EQ(OpenError("Data Source=x;Password=hunter2"),
            "the historian connection string names no Provider; expected ihOLEDB.iHistorian.1");
  EXPECT_EQ(OpenError("Provider=SQLOLEDB;Data Source=x;Password=hunter2"),
            "the historian connection string names the provider 'SQLOLEDB'; expected "
            "ihOLEDB.iHistorian.1");
  EXPECT_EQ(OpenError("Provider=ihOLEDB.iHistorian.2;Password=hunter2"),
            "the historian connection string names the provider 'ihOLEDB.iHistorian.2'; "
            "expected ihOLEDB.iHistorian.1");
  EXPECT_TRUE(historian_.targets().empty());
}

TEST_F(ConnectionTest, MalformedStringErrorHoldsNoPartOfThePassword) {
  const std::string message =
      OpenError("Provider=ihOLEDB.iHistorian.1;Data Source=x;Password=\"hunter2");
  EXPECT_EQ(message, "connection string: entry 3 has a quoted value that is not closed");
}

TEST_F(ConnectionTest, ProviderFailureReachesTheCaller) {
  historian_.FailOpen("archive file not found: /nowhere.qva");
  EXPECT_EQ(OpenError(BuildConnectionString("/nowhere.qva", "", "")),
            "archive file not found: /nowhere.qva");
}

// Regression: a provider's message that quoted a Data Source not of its
// own form (a misspelt scheme taken for a path) showed its password.
TEST_F(ConnectionTest, ProviderFailureQuotingTheDataSourceShowsNoPassword) {
  const std::string data_source = "postgresq://op:QQ1aQQ2b@plant/db";
  historian_.FailOpen("archive file not found: " + data_source);
  EXPECT_EQ(OpenError(BuildConnectionString(data_source, "", "")),
            "archive file not found: postgresq://op:****@plant/db");
}

TEST_F(ConnectionTest, ExecuteForwardsTheQueryToTheSession) {
  historian_.Queue(FakeAnswer::Rows({{Timestamp{1}, 2.5, Text("Good")}}));
  Connection connection(historian_.Opener());
  connection.SetConnectionString(BuildConnectionString("x", "", ""));
  connection.Open();
  std::unique_ptr<Recordset> rows = connection.Execute("SELECT Value FROM ihRawData");
  ASSERT_FALSE(rows->Eof());
  EXPECT_EQ(rows->Field(1), Value(2.5));
  EXPECT_EQ(historian_.queries(), std::vector<std::string>{"SELECT Value FROM ihRawData"});
}

TEST_F(ConnectionTest, MisuseIsAnErrorNotACrash) {
  Connection connection(historian_.Opener());
  EXPECT_THROW(connection.Execute("SELECT Value FROM ihRawData"), Error);
  connection.SetConnectionString(BuildConnectionString("x", "", ""));
  connection.Open();
  EXPECT_THROW(connection.Open(), Error);
  EXPECT_EQ(historian_.sessions_opened(), 1u);
}

TEST_F(ConnectionTest, CloseIsIdempotentAndClosesTheSessionOnce) {
  Connection connection(historian_.Opener());
  connection.SetConnectionString(BuildConnectionString("x", "", ""));
  connection.Open();
  connection.Close();
  connection.Close();
  EXPECT_FALSE(connection.IsOpen());
  EXPECT_EQ(historian_.sessions_closed(), 1u);
  EXPECT_THROW(connection.Execute("SELECT Value FROM ihRawData"), Error);
}

TEST_F(ConnectionTest, DestructionClosesAnOpenSession) {
  {
    Connection connection(historian_.Opener());
    connection.SetConnectionString(BuildConnectionString("x", "", ""));
    connection.Open();
  }
  EXPECT_EQ(historian_.sessions_closed(), 1u);
}

// The connection string is wiped once Open has used it, so it cannot be
// opened a second time without being given the string again.
TEST_F(ConnectionTest, ConnectionStringIsNotKeptAfterOpen) {
  Connection connection(historian_.Opener());
  connection.SetConnectionString(BuildConnectionString("x", "u", "hunter2"));
  connection.Open();
  connection.Close();
  EXPECT_THROW(connection.Open(), Error);
  connection.SetConnectionString(BuildConnectionString("x", "u", "hunter2"));
  EXPECT_NO_THROW(connection.Open());
}

}  // namespace
}  // namespace quorvel
