#include "src/taglist/parameter_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/platform/testing/fake_env.h"

namespace quorvel {
namespace {

constexpr const char* kPath = "/work/tags.xml";

std::string Parameter(const std::string& name) {
  return "<parameter><stringValue>" + name + "</stringValue></parameter>";
}

std::vector<std::string> Names(const TagList& tags) {
  std::vector<std::string> names;
  for (std::int32_t i = 1; i <= tags.count(); ++i) names.emplace_back(tags.Name(i));
  return names;
}

class ParameterFileTest : public ::testing::Test {
 protected:
  // Reads `content` as the parameter file; the list starts with one tag so
  // that a failed read can be seen to leave it alone.
  bool Read(const std::string& content) {
    env_.AddFile(kPath, content);
    tags_ = TagList();
    tags_.Append("before");
    error_text_ = "stale";
    return ReadTagsFromPiParameterFile(env_, kPath, tags_, error_text_);
  }

  FakeEnv env_;
  TagList tags_;
  std::string error_text_;
};

struct ParameterCase {
  const char* what;
  std::string content;
  std::vector<std::string> tags;
};

TEST_F(ParameterFileTest, FilesThatGiveTags) {
  std::string eleven;
  std::vector<std::string> eleven_names;
  for (int i = 1; i <= 11; ++i) {
    eleven += Parameter("P" + std::to_string(i));
    eleven_names.push_back("P" + std::to_string(i));
  }
  const std::vector<ParameterCase> cases = {
      {"two groups of three, in file order",
       "<?xml version=\"1.0\"?>\r\n<root>\r\n<group>" + Parameter("A1") + Parameter("A2") +
           Parameter("A3") + "</group>\r\n<group>" + Parameter("B1") + Parameter("B2") +
           Parameter("B3") + "</group>\r\n</root>\r\n",
       {"A1", "A2", "A3", "B1", "B2", "B3"}},
      {"eleven parameters", "<group>" + eleven + "</group>", eleven_names},
      {"a UTF-8 byte-order mark (Windows editors write one) is no part of a name",
       "\xEF\xBB\xBF<group>" + Parameter("S\xC3\xA4ule") + "</group>",
       {"S\xC3\xA4ule"}},
      {"blanks around a name are kept", "<group>" + Parameter("  T 1 ") + "</group>", {"  T 1 "}},
      {"character references are not decoded",
       "<group>" + Parameter("a&amp;b") + "</group>",
       {"a&amp;b"}},
      {"groups with attributes",
       R"(<group id="g1">)" + Parameter("G1") + R"(</group><group id="g2">)" + Parameter("G2") +
           "</group>",
       {"G1", "G2"}},
      {"other elements around the name are ignored",
       "<group><parameter><id>7</id><stringValue>T</stringValue><unit>m</unit></parameter>"
       "</group>",
       {"T"}},
      {"a parameter without stringValue gives an empty name",
       "<group>" + Parameter("A") + "<parameter><intValue>3</intValue></parameter>" +
           Parameter("C") + "</group>",
       {"A", "", "C"}},
      {"a self-closing parameter with attributes gives an empty name",
       "<group>" + Parameter("A") + R"(<parameter id="x"/></group>)",
       {"A", ""}},
      {"only the first stringValue counts",
       "<group><parameter><stringValue>1</stringValue><stringValue>2</stringValue>"
       "</parameter></group>",
       {"1"}},
      {"a stringValue with attributes gives the attribute text too",
       R"(<group><parameter><stringValue type="s">T1</stringValue></parameter></group>)",
       {R"(type="s">T1)"}},
  };
  for (const ParameterCase& c : cases) {
    ASSERT_TRUE(Read(c.content)) << c.what;
    EXPECT_EQ(Names(tags_), c.tags) << c.what;
    EXPECT_EQ(error_text_, "") << c.what;
  }
}

TEST_F(ParameterFileTest, MalformedFilesFailWithoutErrorText) {
  const std::vector<ParameterCase> cases = {
      {"empty file", "", {}},
      {"no group", "<root>" + Parameter("A") + "</root>", {}},
      {"the first group is empty", "<group></group><group>" + Parameter("A") + "</group>", {}},
      {"a group without parameters fails the whole read",
       "<group>" + Parameter("A") + "</group><group><other/></group>",
       {}},
      {"a group whose first parameter is empty",
       "<group><parameter></parameter>" + Parameter("A") + "</group>",
       {}},
      {"a group that is never closed", "<group>" + Parameter("A"), {}},
  };
  for (const ParameterCase& c : cases) {
    EXPECT_FALSE(Read(c.content)) << c.what;
    EXPECT_EQ(error_text_, "") << c.what;
    EXPECT_EQ(Names(tags_), std::vector<std::string>{"before"}) << c.what;
  }
}

TEST_F(ParameterFileTest, UnreadableFileGivesTheReadErrorText) {
  TagList tags;
  tags.Append("before");
  std::string error_text;
  EXPECT_FALSE(ReadTagsFromPiParameterFile(env_, "missing.xml", tags, error_text));
  EXPECT_EQ(error_text, "Error readFile missing.xml: No such file or directory");
  EXPECT_EQ(Names(tags), std::vector<std::string>{"before"});

  env_.AddDirectory("/work/dir.xml");
  EXPECT_FALSE(ReadTagsFromPiParameterFile(env_, "/work/dir.xml", tags, error_text));
  EXPECT_EQ(error_text, "Error readFile /work/dir.xml: Is a directory");
}

TEST(ReadFileTest, GivesTheWholeContentOrTheErrorText) {
  FakeEnv env;
  env.AddFile("/work/a.txt", std::string("line 1\r\nline\0 2", 15));
  std::string error_text;
  std::string content = "old";
  ASSERT_TRUE(readFile(env, "/work/a.txt", error_text, content));
  EXPECT_EQ(content, std::string("line 1\r\nline\0 2", 15));
  EXPECT_EQ(error_text, "");

  EXPECT_FALSE(readFile(env, "/work/none", error_text, content));
  EXPECT_EQ(error_text, "Error readFile /work/none: No such file or directory");
  EXPECT_EQ(content, std::string("line 1\r\nline\0 2", 15));
}

struct EncodingCase {
  const char* what;
  bool windows;
  std::string name_in_file;
  std::string name_read;
};

// A Windows editor saves in the system's code page (1252 here) unless told
// to write UTF-8; either way the tag is the archive's UTF-8 name there. On
// POSIX the bytes are the name.
TEST(ParameterFileEncodingTest, AWindowsFileInTheCodePageOrInUtf8GivesTheSameName) {
  const EncodingCase cases[] = {
      {"1252 on Windows", true, "S\xE4ule-7.TEMP", "S\xC3\xA4ule-7.TEMP"},
      {"UTF-8 on Windows", true, "S\xC3\xA4ule-7.TEMP", "S\xC3\xA4ule-7.TEMP"},
      {"1252 on POSIX", false, "S\xE4ule-7.TEMP", "S\xE4ule-7.TEMP"},
  };
  for (const EncodingCase& c : cases) {
    FakeEnv env;
    if (c.windows) env.SetAnsiCodePage1252();
    env.AddFile(kPath, "<group>" + Parameter(c.name_in_file) + "</group>");
    TagList tags;
    std::string error_text;
    ASSERT_TRUE(ReadTagsFromPiParameterFile(env, kPath, tags, error_text)) << c.what;
    EXPECT_EQ(Names(tags), std::vector<std::string>{c.name_read}) << c.what;
  }
}

}  // namespace
}  // namespace quorvel
