#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/historian/backend/last_tag.h"
#include "src/historian/backend/window_stream.h"
#include "src/historian/shown_clock.h"
#include "src/historian/tables/layouts/table_layout.h"
#include "src/historian/tables/source_description.h"
#include "src/historian/tables/zone_rules.h"
#include "src/platform/env.h"

namespace quorvel::tables {

// What the sources of the three routes (libpq/, odbc/, sqlite/) share: the
// description and its zone, the layout made on the route's first session,
// the last tag found, and the tools' calls, each run on an idle session of
// the route. A route gives its name, its reading of a window and its
// sessions.
class RouteSource : public LayoutSource {
 public:
  const SourceDescription& description() const final { return source_; }
  DstCache& dst_cache() final { return dst_cache_; }
  FoundTag FindTag(std::string_view tag_name) final;
  std::vector<ListedTag> ListTags() final;
  std::vector<std::string> IndexAdvice() final;
  std::optional<UtcRange> TimeRange(std::string_view tag_name) final;

 protected:
  // Loads the description's time zone when it gives one.
  RouteSource(Env& env, SourceDescription source);

  // Makes the description's layout on `session`, the route's first.
  void MakeLayoutOn(SqlSession& session);
  // The tag `name` finds on `session`, the answer kept for the next
  // lookup of that name (FindLayoutTag); a lookup that newly finds it not
  // held is followed by AfterLookupMiss.
  const FoundTag& Find(SqlSession& session, std::string_view name);
  // What a route checks after a lookup that found nothing (a snapshot may
  // see a rewritten table empty); nothing by default.
  virtual void AfterLookupMiss(SqlSession& session);
  // Runs `use` on the session of an idle link of the route.
  virtual void WithIdleSession(const std::function<void(SqlSession&)>& use) = 0;

  SourceDescription source_;
  DstCache dst_cache_;
  std::unique_ptr<TableLayout> layout_;
  backend::LastTag<FoundTag> found_;

 private:
  ZoneRules zone_;
};

// A route whose links each hold their own session (`Link::session`: odbc/,
// sqlite/): the layout made and prepared on the first link, more links
// opened and prepared as passes run side by side.
template <class Link>
class SessionRouteSource : public RouteSource {
 protected:
  using RouteSource::RouteSource;

  // A new link and its session, nothing prepared on it yet.
  virtual std::shared_ptr<Link> OpenLink() = 0;

  // Opens the first link and makes the layout on it; the derived
  // constructor calls it, OpenLink being its own.
  void OpenFirstLink() {
    std::shared_ptr<Link> link = OpenLink();
    MakeLayoutOn(*link->session);
    layout_->Prepare(*link->session);
    links_.Add(std::move(link));
  }

  std::shared_ptr<Link> IdleLink() {
    return links_.Idle([this] {
      std::shared_ptr<Link> link = OpenLink();
      layout_->Prepare(*link->session);
      return link;
    });
  }

  // A tag's samples; a held tag's read by Rows on an idle link, made of the
  // link's session, the tag's row shape, its windows' statements and then
  // `more`. `owner` (the source itself) lives as long as the cursor.
  template <backend::RowStream Rows, class... More>
  TagSamples ReadOnIdleLink(std::shared_ptr<const void> owner, std::string_view tag_name,
                            const SampleRequest& request, More&&... more) {
    const std::shared_ptr<Link> link = IdleLink();
    const FoundTag& tag = Find(*link->session, tag_name);
    TagSamples samples = AnswerFor(tag);
    if (tag.presence != TagPresence::kHeld) return samples;
    samples.cursor = InInstantOrder(
        backend::MakeStreamCursor<Rows>(std::move(owner), link, *link->session, tag.shape,
                                        layout_->Windows(*link->session, tag, request),
                                        std::forward<More>(more)...),
        tag.shape.time, request.direction);
    return samples;
  }

  void WithIdleSession(const std::function<void(SqlSession&)>& use) final {
    const std::shared_ptr<Link> link = IdleLink();
    use(*link->session);
  }

  backend::LinkPool<Link> links_;
};

}  // namespace quorvel::tables
