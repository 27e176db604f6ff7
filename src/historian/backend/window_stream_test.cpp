/*
 * Checks the stream cursor, the link pool and the last-tag lookup without an engine. ScriptedRows
 * plays the row stream and logs each call in a Script that the test owns, so a case can compare
 * the exact sequence the cursor made. Links and owners are shared pointers, whose counts show when
 * the cursor lets go of them. The lookup and the link makers are lambdas, most of them counting
 * their runs.
 */
#include "src/historian/backend/window_stream.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "src/historian/backend/archive_format.h"
#include "src/historian/backend/last_tag.h"
#include "src/platform/error.h"

namespace quorvel::backend {
namespace {

// What a stream was told, in order, and the rows it has left.
struct Script {
  int rows = 0;
  // Once the rows are used up, Next throws instead of returning false.
  bool fail_after_rows = false;
  std::vector<std::string> calls;
};

class ScriptedRows {
 public:
  explicit ScriptedRows(Script& script) : script_(script) {}
  bool Next(StoredSample& sample) {
    script_.calls.emplace_back("next");
    if (script_.rows == 0) {
      if (script_.fail_after_rows) throw Error("the link broke");
      return false;
    }
    --script_.rows;
    // The samples count down: three rows carry the times 2, 1 and 0.
    sample.utc_us = script_.rows;
    return true;
  }
  void Abandon() noexcept { script_.calls.emplace_back("abandon"); }
  void Stop() noexcept { script_.calls.emplace_back("stop"); }

 private:
  // A reference, so that the log can still be read after the cursor, which owns this stream, is
  // gone.
  Script& script_;
};

struct TestLink : PooledLink {
  int id = 0;
};

// On every way out the link is handed back, and the stream is ended once:
// by its own end, by an Abandon after a throw, or by a Stop when the pass
// ends first; a cursor ended is ended for good.
TEST(StreamCursorTest, HandsTheLinkBackOnEveryWayOut) {
  struct Case {
    const char* name;
    int rows;
    bool fail;
    int rows_read;  // before the pass ends it (-1: reads to the end)
    std::vector<std::string> calls;
  };
  // Two rows take three calls of next, since the one that returns false is the stream's own end
  // and no stop may follow it. In the failure case the second next throws, and abandon takes the
  // place of stop.
  const Case cases[] = {
      {"read to the end", 2, false, -1, {"next", "next", "next"}},
      {"a failure", 1, true, -1, {"next", "next", "abandon"}},
      {"ended early", 3, false, 1, {"next", "stop"}},
      {"ended before any row", 3, false, 0, {"stop"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script script{c.rows, c.fail, {}};
    auto link = std::make_shared<TestLink>();
    auto owner = std::make_shared<int>(7);
    std::weak_ptr<int> owner_alive = owner;
    // The owner is moved in, which leaves the cursor its only holder and lets owner_alive show the
    // cursor's hold. The link is copied, so the test can still look at it.
    auto cursor = MakeStreamCursor<ScriptedRows>(std::move(owner), link, script);
    EXPECT_TRUE(link->busy);
    StoredSample sample;
    int read = 0;
    bool threw = false;
    try {
      while ((c.rows_read < 0 || read < c.rows_read) && cursor->Next(sample)) ++read;
    } catch (const Error&) {
      threw = true;
    }
    EXPECT_EQ(threw, c.fail);
    // After a full read or a failure the link has already been given back, so neither call may add
    // a stop; when the pass ended early, only the first one does.
    cursor->End();
    cursor->End();
    EXPECT_FALSE(cursor->Next(sample));
    EXPECT_FALSE(link->busy);
    // The cursor still exists here, so a count of 1 means that it dropped its share of the link
    // and did not just clear the busy mark.
    EXPECT_EQ(link.use_count(), 1);
    EXPECT_EQ(script.calls, c.calls);
    // The source stays alive with the cursor, not only with its link.
    EXPECT_FALSE(owner_alive.expired());
    cursor.reset();
    EXPECT_TRUE(owner_alive.expired());
  }
}

TEST(StreamCursorTest, DestroyingAnUnendedCursorStopsItsRows) {
  Script script{3, false, {}};
  auto link = std::make_shared<TestLink>();
  {
    auto cursor = MakeStreamCursor<ScriptedRows>(nullptr, link, script);
    StoredSample sample;
    // One row of three is read, so the cursor leaves the scope with rows to come and its
    // destructor has to send the stop.
    ASSERT_TRUE(cursor->Next(sample));
  }
  EXPECT_FALSE(link->busy);
  EXPECT_EQ(script.calls, (std::vector<std::string>{"next", "stop"}));
}

TEST(LinkPoolTest, ReusesAnIdleLinkAndMakesOneWhenAllAreBusy) {
  LinkPool<TestLink> pool;
  auto first = std::make_shared<TestLink>();
  first->id = 1;
  pool.Add(first);
  int made = 0;
  int reused = 0;
  const auto reuse = [&](TestLink&) { ++reused; };
  const auto make = [&] {
    auto link = std::make_shared<TestLink>();
    // Made links are numbered from 11, which tells them apart from the first link, whose id is 1.
    link->id = 10 + ++made;
    return link;
  };
  EXPECT_EQ(pool.Idle(reuse, make)->id, 1);
  first->busy = true;
  const std::shared_ptr<TestLink> second = pool.Idle(reuse, make);
  EXPECT_EQ(second->id, 11);
  second->busy = true;
  // The form without a reuse step; with both links busy it has to make a third.
  const std::shared_ptr<TestLink> third = pool.Idle(make);
  EXPECT_EQ(third->id, 12);
  third->busy = true;
  first->busy = false;
  // Only the first link is idle again, so it is found before make is tried. That is the second run
  // of reuse, while made stays at 2.
  EXPECT_EQ(pool.Idle(reuse, make)->id, 1);
  EXPECT_EQ(made, 2);
  EXPECT_EQ(reused, 2);
  EXPECT_EQ(pool.first().id, 1);
  // A link that could not be made is not kept.
  first->busy = true;
  // The maker runs before the pool grows, so its exception leaves the three links as they were.
  EXPECT_THROW(pool.Idle([]() -> std::shared_ptr<TestLink> { throw Error("refused"); }), Error);
  int links = 0;
  for (const std::shared_ptr<TestLink>& link : pool) links += link != nullptr ? 1 : 0;
  EXPECT_EQ(links, 3);
}

struct TestTag {
  int id = 0;
};

TEST(LastTagTest, LooksANameUpOnceAndAFailedLookupHoldsNothing) {
  LastTag<TestTag> last;
  int lookups = 0;
  const auto lookup = [&](std::string_view name) {
    ++lookups;
    if (name == "bad") throw Error("bad type");
    // The id is the length of the name, so a result shows which name was looked up: 9 for
    // "FIC101.PV", 3 for "TI1".
    return TestTag{static_cast<int>(name.size())};
  };
  EXPECT_EQ(last.Find("FIC101.PV", lookup).id, 9);
  EXPECT_EQ(last.Find("FIC101.PV", lookup).id, 9);
  EXPECT_EQ(lookups, 1);
  EXPECT_TRUE(last.Holds("FIC101.PV"));
  EXPECT_FALSE(last.Holds("fic101.pv"));  // names are compared as written
  EXPECT_THROW(last.Find("bad", lookup), Error);
  EXPECT_FALSE(last.Holds("bad"));
  // The failed lookup also dropped the tag held before it.
  EXPECT_FALSE(last.Holds("FIC101.PV"));
  // A failure is not remembered: the same name is looked up again, which makes three lookups, one
  // good and two failed.
  EXPECT_THROW(last.Find("bad", lookup), Error);
  EXPECT_EQ(lookups, 3);
  EXPECT_EQ(last.Find("TI1", lookup).id, 3);
}

TEST(LastTagTest, UnknownValueTypeTextNamesTheTagTheTypeAndTheKnownOnes) {
  EXPECT_EQ(
      UnknownValueTypeText("TI1", "decimal"),
      "tag 'TI1' has the value type 'decimal', which is not one of " + ValueTypeList(" and "));
}

}  // namespace
}  // namespace quorvel::backend
