#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace quorvel {

// The ordered list of tag names to export, positions counted from 1.
//
// A list can be longer than the names it stores: positions without a
// stored name hold the empty name. The settings file's Tags section uses
// this for a `numberOfTags` larger than the keys it lists, so a large count
// (up to 2147483647) costs no memory, and neither does a name set at a far
// position: memory grows with the names stored, never with the count.
class TagList {
 public:
  TagList() = default;

  // REQUIRES: count >= 0. Names at positions past the new count are
  // dropped; positions without a stored name are empty.
  void Resize(std::int32_t count);
  // Adds a position after the last one. Throws Error when the list already
  // has 2147483647 positions.
  void Append(std::string name);
  // REQUIRES: 1 <= position <= count(). Replaces the name at the position.
  void Set(std::int32_t position, std::string name);

  std::int32_t count() const { return count_; }
  // REQUIRES: 1 <= position <= count(). The view stays valid until the
  // name at that position is replaced or dropped.
  std::string_view Name(std::int32_t position) const;

 private:
  // Only positions that were given a name; an ordered map keeps lookups
  // cheap without storing the empty positions between them.
  std::map<std::int32_t, std::string> names_;
  std::int32_t count_ = 0;
};

}  // namespace quorvel
