#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// The ordered list of tag names to export, positions counted from 1.
//
// A list can be longer than the names it stores: positions past the stored
// names hold the empty name. The settings file's Tags section uses this for
// a `numberOfTags` larger than the keys it lists, so a large count costs no
// memory.
class TagList {
 public:
  TagList() = default;

  // REQUIRES: count >= 0. Positions without a stored name are empty.
  void Resize(std::int32_t count);
  void Append(std::string name);
  // REQUIRES: 1 <= position <= count(). Grows the stored names as needed.
  void Set(std::int32_t position, std::string name);

  std::int32_t count() const { return count_; }
  // REQUIRES: 1 <= position <= count().
  std::string_view Name(std::int32_t position) const;

 private:
  std::vector<std::string> names_;
  std::int32_t count_ = 0;
};

}  // namespace quorvel
