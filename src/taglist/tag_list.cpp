#include "taglist/tag_list.h"

#include <cassert>

namespace quorvel {

void TagList::Resize(std::int32_t count) {
  assert(count >= 0);
  count_ = count;
  if (names_.size() > static_cast<std::size_t>(count)) names_.resize(count);
}

void TagList::Append(std::string name) {
  names_.resize(count_);
  names_.push_back(std::move(name));
  ++count_;
}

void TagList::Set(std::int32_t position, std::string name) {
  assert(position >= 1 && position <= count_);
  if (names_.size() < static_cast<std::size_t>(position)) names_.resize(position);
  names_[position - 1] = std::move(name);
}

std::string_view TagList::Name(std::int32_t position) const {
  assert(position >= 1 && position <= count_);
  if (static_cast<std::size_t>(position) > names_.size()) return {};
  return names_[position - 1];
}

}  // namespace quorvel
