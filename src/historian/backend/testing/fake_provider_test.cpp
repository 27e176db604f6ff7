/*
 * Checks the scriptable historian on its own, so that tests built on it can rely on its answers,
 * failures and counters. A target goes to the opener, the opener gives a session, and the
 * session's Execute takes the next scripted answer and hands back a recordset. The counters are
 * read from the historian itself, which has to outlive all of these.
 */
#include "src/historian/backend/testing/fake_provider.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/platform/error.h"
#include "src/platform/testing/error_of.h"

namespace quorvel {
namespace {

using Rows = std::vector<std::string>;

std::unique_ptr<ProviderSession> OpenSession(FakeHistorian& historian) {
  return historian.Opener()(ConnectionTarget{"srv", "user", "pw"});
}

TEST(FakeHistorianTest, AnswersFromTheQueueThenFromTheCallback) {
  FakeHistorian historian;
  historian.Queue(FakeAnswer::Rows({{Text("first")}}));
  historian.SetAnswer(
      [](std::string_view query) { return FakeAnswer::Rows({{Text(std::string(query) + "!")}}); });
  const auto session = OpenSession(historian);
  EXPECT_EQ(ReadAllRows(*session->Execute("q1")), Rows{"text 'first'"});
  EXPECT_EQ(ReadAllRows(*session->Execute("q2")), Rows{"text 'q2!'"});
  EXPECT_EQ(historian.queries(), (Rows{"q1", "q2"}));
  EXPECT_EQ(historian.targets().at(0).password, "pw");
}

TEST(FakeHistorianTest, WithoutAScriptQueriesGiveNoRowsOfThreeColumns) {
  FakeHistorian historian;
  // The session is a temporary and is gone after this statement, so the recordset is read without
  // it.
  const auto rows = OpenSession(historian)->Execute("q");
  EXPECT_TRUE(rows->Eof());
  EXPECT_EQ(rows->FieldCount(), 3u);
}

TEST(FakeHistorianTest, FailuresComeWhereTheyWereScripted) {
  FakeHistorian historian;
  historian.Queue(FakeAnswer::QueryError("query: bad"));
  historian.Queue(FakeAnswer::ReadingError({{1.0}, {2.0}}, "archive is damaged"));
  const auto session = OpenSession(historian);
  EXPECT_THROW(session->Execute("q1"), Error);
  const auto rows = session->Execute("q2");
  EXPECT_EQ(rows->Field(0), Value(1.0));
  rows->MoveNext();
  EXPECT_EQ(rows->Field(0), Value(2.0));
  // The second row is the last, so the failure comes where the pass would otherwise have ended
  // normally.
  EXPECT_EQ(test_support::ErrorOf([&] { rows->MoveNext(); }), "archive is damaged");
  EXPECT_TRUE(rows->Eof());
  historian.FailOpen("login refused");
  EXPECT_THROW(OpenSession(historian), Error);
  // The refused login is among the targets but not among the sessions: two calls of the opener,
  // one session.
  EXPECT_EQ(historian.targets().size(), 2u);
  EXPECT_EQ(historian.sessions_opened(), 1u);
}

TEST(FakeHistorianTest, CountsOpenRecordsets) {
  FakeHistorian historian;
  const auto session = OpenSession(historian);
  {
    const auto first = session->Execute("q1");
    const auto second = session->Execute("q2");
    second->Close();
    EXPECT_EQ(historian.open_recordsets(), 1u);
  }
  // Destroying the first recordset counts as closing it; the second, closed by hand and then
  // destroyed, is counted down once.
  EXPECT_EQ(historian.open_recordsets(), 0u);
  EXPECT_EQ(historian.max_open_recordsets(), 2u);
}

}  // namespace
}  // namespace quorvel
