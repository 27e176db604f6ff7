#include "src/historian/tables/route_source.h"

#include <utility>

namespace quorvel::tables {

RouteSource::RouteSource(Env& env, SourceDescription source)
    : source_(std::move(source)), dst_cache_(env) {
  if (source_.time_zone.given()) zone_ = LoadZone(env, source_);
}

void RouteSource::MakeLayoutOn(SqlSession& session) {
  layout_ = MakeLayout(session, source_, source_.time_zone.given() ? &zone_ : nullptr);
}

const FoundTag& RouteSource::Find(SqlSession& session, std::string_view name) {
  const bool looked_up = !found_.Holds(name);
  const FoundTag& tag = FindLayoutTag(found_, *layout_, session, name);
  if (looked_up && tag.presence != TagPresence::kHeld) AfterLookupMiss(session);
  return tag;
}

void RouteSource::AfterLookupMiss(SqlSession& session) { static_cast<void>(session); }

FoundTag RouteSource::FindTag(std::string_view tag_name) {
  std::optional<FoundTag> found;
  WithIdleSession([&](SqlSession& session) { found = Find(session, tag_name); });
  return std::move(*found);
}

std::vector<ListedTag> RouteSource::ListTags() {
  std::vector<ListedTag> tags;
  WithIdleSession([&](SqlSession& session) { tags = layout_->List(session); });
  return tags;
}

std::vector<std::string> RouteSource::IndexAdvice() {
  std::vector<std::string> advice;
  WithIdleSession([&](SqlSession& session) { advice = layout_->IndexAdvice(session); });
  return advice;
}

std::optional<UtcRange> RouteSource::TimeRange(std::string_view tag_name) {
  return TimeRangeOf(*this, tag_name);
}

}  // namespace quorvel::tables
