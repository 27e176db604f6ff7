#include "historian/tables/odbc_source.h"

#include <utility>

#include "platform/error.h"

namespace quorvel::tables {
namespace {

// The rows of a window's statements, one statement after the other, one
// row at a time.
class OdbcCursor final : public SampleCursor {
 public:
  OdbcCursor(std::shared_ptr<OdbcTableSource> source, std::shared_ptr<OdbcTableSource::Link> link,
             const RowShape& shape, std::vector<WindowStatement> statements)
      : source_(std::move(source)),
        link_(std::move(link)),
        shape_(shape),
        statements_(std::move(statements)) {
    link_->busy = true;
  }

  ~OdbcCursor() override { End(); }

  bool Next(StoredSample& sample) override {
    try {
      return Step(sample);
    } catch (...) {
      End();
      throw;
    }
  }

  // Rows not fetched are dropped with the cursor's close.
  void End() noexcept override {
    if (current_ != nullptr) current_->Close();
    current_ = nullptr;
    if (link_ == nullptr) return;
    link_->busy = false;
    link_.reset();
  }

 private:
  bool Step(StoredSample& sample) {
    while (link_ != nullptr) {
      if (current_ == nullptr) {
        if (next_ == statements_.size()) break;
        const WindowStatement& statement = statements_[next_++];
        current_ = &link_->session->Start(statement.statement, statement.params);
      }
      if (current_->Fetch()) {
        ReadOdbcRow(*link_->session, shape_, *current_, sample, text_, quality_text_);
        return true;
      }
      current_->Close();
      current_ = nullptr;
    }
    End();
    return false;
  }

  std::shared_ptr<OdbcTableSource> source_;
  std::shared_ptr<OdbcTableSource::Link> link_;
  RowShape shape_;
  std::vector<WindowStatement> statements_;
  std::size_t next_ = 0;
  odbc::OdbcStatement* current_ = nullptr;
  std::string text_;
  std::string quality_text_;
};

}  // namespace

OdbcTableSource::OdbcTableSource(Env& env, SourceDescription source, Connector connect,
                                 int query_timeout_seconds)
    : source_(std::move(source)),
      dst_cache_(env),
      connect_(std::move(connect)),
      query_timeout_seconds_(query_timeout_seconds) {
  if (source_.time_zone.given()) zone_ = LoadZone(env, source_);
  auto link = std::make_shared<Link>();
  link->connection = connect_();
  link->session = std::make_unique<OdbcSession>(*link->connection, query_timeout_seconds_);
  engine_ = link->session->engine();
  layout_ = MakeLayout(*link->session, source_, source_.time_zone.given() ? &zone_ : nullptr);
  layout_->Prepare(*link->session);
  links_.push_back(std::move(link));
}

std::shared_ptr<OdbcTableSource::Link> OdbcTableSource::MakeLink() {
  auto link = std::make_shared<Link>();
  link->connection = connect_();
  link->session = std::make_unique<OdbcSession>(*link->connection, query_timeout_seconds_);
  layout_->Prepare(*link->session);
  links_.push_back(link);
  return link;
}

std::shared_ptr<OdbcTableSource::Link> OdbcTableSource::IdleLink() {
  for (const std::shared_ptr<Link>& link : links_) {
    if (!link->busy) return link;
  }
  return MakeLink();
}

TagSamples OdbcTableSource::Read(std::string_view tag_name, const SampleRequest& request,
                                 const SampleRequest* next) {
  static_cast<void>(next);
  const std::shared_ptr<Link> link = IdleLink();
  const FoundTag& tag = found_.Find(*layout_, *link->session, tag_name);
  TagSamples samples;
  samples.presence = tag.presence;
  if (tag.presence != TagPresence::kHeld) return samples;
  samples.type = tag.type;
  samples.name = tag.name;
  samples.cursor = std::make_unique<OdbcCursor>(shared_from_this(), link, tag.shape,
                                                layout_->Windows(*link->session, tag, request));
  return samples;
}

FoundTag OdbcTableSource::FindTag(std::string_view tag_name) {
  return found_.Find(*layout_, *IdleLink()->session, tag_name);
}

std::vector<ListedTag> OdbcTableSource::ListTags() { return layout_->List(*IdleLink()->session); }

std::vector<std::string> OdbcTableSource::IndexAdvice() {
  return layout_->IndexAdvice(*IdleLink()->session);
}

std::optional<UtcRange> OdbcTableSource::TimeRange(std::string_view tag_name) {
  return TimeRangeOf(*this, tag_name);
}

}  // namespace quorvel::tables
