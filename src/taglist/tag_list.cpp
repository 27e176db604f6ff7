#include "src/taglist/tag_list.h"

#include <cassert>
#include <limits>

#include "src/platform/error.h"

namespace quorvel {

void TagList::Resize(std::int32_t count) {
  assert(count >= 0);
  if (count < 0) count = 0;
  count_ = count;
  names_.erase(names_.upper_bound(count), names_.end());
}

void TagList::Append(std::string name) {
  if (count_ == std::numeric_limits<std::int32_t>::max()) {
    throw Error("the tag list is full: it cannot hold more than 2147483647 tags");
  }
  ++count_;
  names_.emplace_hint(names_.end(), count_, std::move(name));
}

void TagList::Set(std::int32_t position, std::string name) {
  assert(position >= 1 && position <= count_);
  names_[position] = std::move(name);
}

std::string_view TagList::Name(std::int32_t position) const {
  assert(position >= 1 && position <= count_);
  const auto found = names_.find(position);
  if (found == names_.end()) return {};
  return found->second;
}

}  // namespace quorvel
