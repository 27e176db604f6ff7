#pragma once

#include <string>
#include <string_view>

namespace quorvel::backend {

// The tag a name was last looked up as, so that the windows of that tag
// that follow one another do not look it up again.
template <class Tag>
class LastTag {
 public:
  // The tag `name` finds: the one held when it was the name asked for
  // last, else the one `lookup(name)` returns (a throw of it leaves no tag
  // held). The reference stays valid until the next call.
  template <class Lookup>
  const Tag& Find(std::string_view name, Lookup&& lookup) {
    if (Holds(name)) return tag_;
    valid_ = false;
    name_.assign(name);
    tag_ = lookup(std::string_view(name_));
    valid_ = true;
    return tag_;
  }
  bool Holds(std::string_view name) const { return valid_ && name_ == name; }

 private:
  bool valid_ = false;
  std::string name_;
  Tag tag_;
};

// The error text of a stored tag whose value type this program does not
// know: "tag 'NAME' has the value type 'TYPE', which is not one of ...".
std::string UnknownValueTypeText(std::string_view tag_name, std::string_view type_name);

}  // namespace quorvel::backend
