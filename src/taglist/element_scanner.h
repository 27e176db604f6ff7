#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace quorvel {

// A plain-text finder for XML elements. The parameter file is not parsed as
// XML: an element is found by searching for its start text and its end text,
// and the rules below (with their blind spots) decide which elements are
// seen. Positions are 0-based byte offsets into `text`.
//
// GetXmlElement searches from `start`:
//   1. for the plain start tag `<name>`, over the whole rest of the text; the
//      end text is then `</name>`;
//   2. only when there is none, for `<name ` (the name and one space). The
//      element is self-closing, with end text `/>`, when a `/>` follows the
//      start text and no `>` comes before that `/>`; otherwise its end text
//      is `</name>`.
// The content runs from just after the start text (`<name>` or `<name `) up
// to where the end text begins. So for an element with attributes the
// content begins with the attribute text, and for `<name a="1"/>` it is
// `a="1"`. A tab or line break after the name, or `<name/>`, is not found;
// nested elements of the same name end at the first end tag. The name is
// matched exactly, letter case included.
//
// On success sets `end_position` to where the end text begins and returns
// the content, which may be empty (`<name></name>`, `<name />`). When no
// start tag or no end text is found, returns the empty view and leaves
// `end_position` unchanged. The returned view points into `text`.
std::string_view GetXmlElement(std::string_view text, std::string_view name, std::size_t start,
                               std::size_t& end_position);

// The contents of the elements of `name` found one after the other: from
// position 0, each search continues where the last element's end text
// begins. Collection stops at the first search that gives empty content, so
// an empty element ends the list even when more follow. Time is linear in
// the length of the text; the views point into `text`.
std::vector<std::string_view> GetXmlElements(std::string_view text, std::string_view name);

}  // namespace quorvel
