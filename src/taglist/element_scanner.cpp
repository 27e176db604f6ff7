#include "src/taglist/element_scanner.h"

#include <string>

namespace quorvel {
namespace {

constexpr std::size_t kNotFound = std::string_view::npos;

// Finds the first occurrence of one needle at or after a position, and
// remembers the answer. The element search asks the same questions again
// from later positions (a plain start tag that never comes, a `/>` far
// ahead); as long as the new position is not past the remembered answer,
// that answer still holds, which keeps a whole collection linear instead of
// rescanning the rest of the text for every element.
class CachedFinder {
 public:
  CachedFinder(std::string_view text, std::string needle)
      : text_(text), needle_(std::move(needle)) {}

  std::size_t Find(std::size_t from) {
    const bool cached =
        searched_ && from >= searched_from_ && (result_ == kNotFound || from <= result_);
    if (!cached) {
      result_ = text_.find(needle_, from);
      searched_from_ = from;
      searched_ = true;
    }
    return result_;
  }

  std::size_t size() const { return needle_.size(); }

 private:
  std::string_view text_;
  std::string needle_;
  bool searched_ = false;
  std::size_t searched_from_ = 0;
  std::size_t result_ = kNotFound;
};

// The searches for one element name in one text, shared by the consecutive
// calls of a collection.
class ElementSearch {
 public:
  ElementSearch(std::string_view text, std::string_view name)
      : text_(text),
        plain_open_(text, "<" + std::string(name) + ">"),
        attribute_open_(text, "<" + std::string(name) + " "),
        close_tag_(text, "</" + std::string(name) + ">"),
        self_close_(text, "/>"),
        tag_end_(text, ">") {}

  // See GetXmlElement.
  std::string_view Next(std::size_t start, std::size_t& end_position) {
    if (start > text_.size()) return {};
    CachedFinder* end_text = &close_tag_;
    std::size_t content_start = 0;
    const std::size_t plain = plain_open_.Find(start);
    if (plain != kNotFound) {
      content_start = plain + plain_open_.size();
    } else {
      const std::size_t open = attribute_open_.Find(start);
      if (open == kNotFound) return {};
      content_start = open + attribute_open_.size();
      const std::size_t slash = self_close_.Find(content_start);
      const std::size_t bracket = tag_end_.Find(content_start);
      if (slash != kNotFound && bracket >= slash) end_text = &self_close_;
    }
    const std::size_t content_end = end_text->Find(content_start);
    if (content_end == kNotFound) return {};
    end_position = content_end;
    return text_.substr(content_start, content_end - content_start);
  }

 private:
  std::string_view text_;
  CachedFinder plain_open_;
  CachedFinder attribute_open_;
  CachedFinder close_tag_;
  CachedFinder self_close_;
  CachedFinder tag_end_;
};

}  // namespace

std::string_view GetXmlElement(std::string_view text, std::string_view name, std::size_t start,
                               std::size_t& end_position) {
  return ElementSearch(text, name).Next(start, end_position);
}

std::vector<std::string_view> GetXmlElements(std::string_view text, std::string_view name) {
  std::vector<std::string_view> contents;
  ElementSearch search(text, name);
  std::size_t position = 0;
  for (;;) {
    const std::string_view content = search.Next(position, position);
    if (content.empty()) break;
    contents.push_back(content);
  }
  return contents;
}

}  // namespace quorvel
