#include "src/taglist/element_scanner.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quorvel {
namespace {

constexpr std::size_t kUntouched = 777;

struct ElementCase {
  const char* what;
  std::string text;
  const char* name;
  std::size_t start;
  std::string content;
  // Where the end text begins; nullopt when the end position must be left
  // as it was.
  std::optional<std::size_t> end;
};

TEST(GetXmlElementTest, Cases) {
  const std::vector<ElementCase> cases = {
      {"inner text of a plain element", "<parameter><stringValue>T1</stringValue></parameter>",
       "stringValue", 0, "T1", 26},
      {"attributes, then the closing > and the inner text", R"(<a x="1">in</a>)", "a", 0,
       R"(x="1">in)", 11},
      {"a later plain element is found before an earlier one with attributes",
       R"(<a x="1">one</a><a>two</a>)", "a", 0, "two", 22},
      {"self-closing with one attribute", R"(<a x="1"/>)", "a", 0, R"(x="1")", 8},
      {"self-closing keeps the blank before />", R"(<a x="1" />)", "a", 0, R"(x="1" )", 9},
      {"blank-only self-closing is found, empty", "<a />", "a", 0, "", 3},
      {"a > before the first /> means not self-closing", R"(<a x="1">in<b/></a>)", "a", 0,
       R"(x="1">in<b/>)", 15},
      {"a /> before the start tag does not count", R"(<b/><a x="1"/>)", "a", 0, R"(x="1")", 12},
      {"nested elements end at the first end tag", "<a><a>x</a></a>", "a", 0, "<a>x", 7},
      {"the search begins at start", "<a>one</a><a>two</a>", "a", 1, "two", 16},
      {"empty plain element", "<a></a>", "a", 0, "", 3},
      {"tab after the name is not the attribute form", "<a\tx='1'>v</a>", "a", 0, "", std::nullopt},
      {"line break after the name is not the attribute form", "<a\nx='1'>v</a>", "a", 0, "",
       std::nullopt},
      {"<name/> is not found", "<a/>", "a", 0, "", std::nullopt},
      {"no element of the name", "<b>x</b>", "a", 0, "", std::nullopt},
      {"letter case counts", "<A>x</A>", "a", 0, "", std::nullopt},
      {"a longer name with the same start is not the element", "<ab>x</ab>", "a", 0, "",
       std::nullopt},
      {"plain element without end tag", "<a>open", "a", 0, "", std::nullopt},
      {"attribute element without end tag", R"(<a x="1">open)", "a", 0, "", std::nullopt},
      {"truncated start tag", "<a ", "a", 0, "", std::nullopt},
      {"start past the end of the text", "<a>x</a>", "a", 100, "", std::nullopt},
      {"empty text", "", "a", 0, "", std::nullopt},
  };
  for (const ElementCase& c : cases) {
    std::size_t end = kUntouched;
    EXPECT_EQ(GetXmlElement(c.text, c.name, c.start, end), c.content) << c.what;
    EXPECT_EQ(end, c.end.value_or(kUntouched)) << c.what;
  }
}

struct ElementsCase {
  const char* what;
  std::string text;
  std::vector<std::string_view> contents;
};

TEST(GetXmlElementsTest, Cases) {
  const std::vector<ElementsCase> cases = {
      {"two plain elements in order", "<a>one</a><a>two</a>", {"one", "two"}},
      {"an element with attributes before a plain one is skipped",
       R"(<a x="1">one</a><a>two</a>)",
       {"two"}},
      {"plain elements are found around an attribute element",
       R"(<a>one</a><a x="1">two</a><a>three</a>)",
       {"one", "three"}},
      {"attribute elements alone are found in order",
       R"(<a x="1"/><a y="2">two</a>)",
       {R"(x="1")", R"(y="2">two)"}},
      {"an empty first element ends the collection", "<a></a><a>x</a>", {}},
      {"an empty element in the middle ends the collection", "<a>x</a><a></a><a>y</a>", {"x"}},
      {"a blank self-closing first element ends the collection", R"(<a /><a x="2"/>)", {}},
      {"an element without end tag ends the collection", "<a>one</a><a>two", {"one"}},
      {"no element of the name", "<b>x</b>", {}},
      {"empty text", "", {}},
  };
  for (const ElementsCase& c : cases) {
    EXPECT_EQ(GetXmlElements(c.text, "a"), c.contents) << c.what;
  }
}

// Large inputs of the shapes that make a naive search rescan the rest of
// the text for every element: no plain start tag anywhere, no `/>`
// anywhere, deep unclosed nesting, a start tag cut off at the end.
TEST(GetXmlElementsTest, LargeAndMalformedInputs) {
  constexpr int kElements = 300000;
  std::string attributes_only;
  for (int i = 0; i < kElements; ++i) attributes_only += R"(<a k="v">x</a>)";
  const std::vector<std::string_view> found = GetXmlElements(attributes_only, "a");
  ASSERT_EQ(found.size(), static_cast<std::size_t>(kElements));
  EXPECT_EQ(found.front(), R"(k="v">x)");
  EXPECT_EQ(found.back(), R"(k="v">x)");

  std::string self_closing;
  for (int i = 0; i < kElements; ++i) self_closing += R"(<a k="v"/>)";
  self_closing += "<a ";
  EXPECT_EQ(GetXmlElements(self_closing, "a").size(), static_cast<std::size_t>(kElements));

  std::string nested;
  for (int i = 0; i < 1000000; ++i) nested += "<a>";
  EXPECT_TRUE(GetXmlElements(nested, "a").empty());

  std::string plain_then_cut(50 * 1024 * 1024, 'x');
  plain_then_cut.insert(0, "<a>first</a>");
  plain_then_cut += "<a>";
  EXPECT_EQ(GetXmlElements(plain_then_cut, "a"), std::vector<std::string_view>{"first"});
}

}  // namespace
}  // namespace quorvel
