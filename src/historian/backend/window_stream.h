#pragma once

#include <concepts>
#include <memory>
#include <utility>
#include <vector>

#include "src/historian/backend/sample_source.h"

namespace quorvel::backend {

// What the streaming backends share: a link to the engine (a connection
// and what goes with it) that one cursor at a time reads on, a pool of
// them, and the cursor that hands a window's rows to the pass and gives
// its link back on every way out.

// One link of a pool: busy while a cursor reads on it.
struct PooledLink {
  bool busy = false;
};

// The links of one session: the first made with it, more when passes run
// side by side.
template <class Link>
class LinkPool {
 public:
  void Add(std::shared_ptr<Link> link) { links_.push_back(std::move(link)); }

  // A link no cursor reads on: the first idle one, handed to `reuse` to be
  // made ready (it may throw), or else the new one `make` returns, then
  // kept in the pool.
  template <class Reuse, class Make>
  std::shared_ptr<Link> Idle(Reuse&& reuse, Make&& make) {
    for (const std::shared_ptr<Link>& link : links_) {
      if (link->busy) continue;
      reuse(*link);
      return link;
    }
    return links_.emplace_back(make());
  }
  template <class Make>
  std::shared_ptr<Link> Idle(Make&& make) {
    return Idle([](Link&) {}, std::forward<Make>(make));
  }

  // The first link added.
  Link& first() const { return *links_.front(); }
  auto begin() const { return links_.begin(); }
  auto end() const { return links_.end(); }

 private:
  std::vector<std::shared_ptr<Link>> links_;
};

// The rows of one window as an engine gives them, for a StreamCursor:
//
//   bool Next(StoredSample&)  the next row; false after the last (the
//                             engine's side is then clean). Throws Error.
//   void Abandon() noexcept   after Next threw: what the engine still holds
//                             is dropped, so that the link can be used again
//                             as far as it still works.
//   void Stop() noexcept      the pass ends before the rows do: the rest is
//                             dropped (or, when that is cheaper, read).
//
// Exactly one of the three ends a stream: a false Next, an Abandon or a
// Stop. After it the stream holds nothing of the engine's.
template <class Rows>
concept RowStream = requires(Rows& rows, StoredSample& sample) {
  { rows.Next(sample) } -> std::same_as<bool>;
  { rows.Abandon() }
  noexcept;
  { rows.Stop() }
  noexcept;
};

// A window's rows handed to the pass: marks the link busy while they are
// read and gives it back at their end, when reading them fails and when
// the pass ends early. Keeps `owner` (the source the link belongs to, its
// DstCache with it) alive as long as it lives.
template <RowStream Rows>
class StreamCursor final : public SampleCursor {
 public:
  template <class... Args>
  StreamCursor(std::shared_ptr<const void> owner, std::shared_ptr<PooledLink> link, Args&&... args)
      : owner_(std::move(owner)), link_(std::move(link)), rows_(std::forward<Args>(args)...) {
    link_->busy = true;
  }
  StreamCursor(const StreamCursor&) = delete;
  StreamCursor& operator=(const StreamCursor&) = delete;
  ~StreamCursor() override { End(); }

  bool Next(StoredSample& sample) override {
    if (link_ == nullptr) return false;
    try {
      if (rows_.Next(sample)) return true;
    } catch (...) {
      rows_.Abandon();
      GiveBack();
      throw;
    }
    GiveBack();
    return false;
  }

  void End() noexcept override {
    if (link_ == nullptr) return;
    rows_.Stop();
    GiveBack();
  }

 private:
  void GiveBack() noexcept {
    link_->busy = false;
    link_.reset();
  }

  std::shared_ptr<const void> owner_;
  std::shared_ptr<PooledLink> link_;
  Rows rows_;
};

// The cursor over the rows that `args` make (Rows' constructor), which
// read on `link`.
template <RowStream Rows, class... Args>
std::unique_ptr<SampleCursor> MakeStreamCursor(std::shared_ptr<const void> owner,
                                               std::shared_ptr<PooledLink> link, Args&&... args) {
  return std::make_unique<StreamCursor<Rows>>(std::move(owner), std::move(link),
                                              std::forward<Args>(args)...);
}

}  // namespace quorvel::backend
