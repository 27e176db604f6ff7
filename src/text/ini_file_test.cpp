#include "src/text/ini_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel {
namespace {

struct ValueCase {
  const char* what;
  std::string text;
  const char* section;
  const char* key;
  std::string default_value;
  std::string expected;
};

TEST(IniFileTest, ReadIniValue) {
  const std::string long_value(300, 'v');
  const std::vector<ValueCase> cases = {
      {"plain value", "[General]\r\noutputDir=/data\r\n", "General", "outputDir", "d", "/data"},
      {"section and key without regard to case", "[GENERAL]\r\nOUTPUTDIR=/data\r\n", "general",
       "outputdir", "d", "/data"},
      {"blanks around names and values", "  [  General  ]  \r\n  outputDir  =  /data x  \r\n",
       "General", "outputDir", "d", "/data x"},
      {"blanks around the names asked for", "[General]\r\ndaylightsavingtime=true\r\n", " General ",
       "daylightsavingtime ", "false", "true"},
      {"a tab is not a blank", "[General]\r\n\tkey=v\r\n", "General", "key", "d", "d"},
      {"double quotes removed, blanks inside kept", "[s]\r\nk = \" a b \"\r\n", "s", "k", "d",
       " a b "},
      {"single quotes removed", "[s]\r\nk='x'\r\n", "s", "k", "d", "x"},
      {"mismatched quotes kept", "[s]\r\nk='x\"\r\n", "s", "k", "d", "'x\""},
      {"a lone quote kept", "[s]\r\nk=\"\r\n", "s", "k", "d", "\""},
      {"empty quotes give the default", "[s]\r\nk=\"\"\r\n", "s", "k", "d", "d"},
      {"comment line", "[s]\r\n;k=commented\r\nk=real\r\n", "s", "k", "d", "real"},
      {"comment line after blanks", "[s]\r\n   ; k=commented\r\n", "s", "k", "d", "d"},
      {"a semicolon later in the line is part of the value", "[s]\r\nk=a ; b\r\n", "s", "k", "d",
       "a ; b"},
      {"value cut to 254 bytes", "[s]\r\nk=" + long_value + "\r\n", "s", "k", "d",
       long_value.substr(0, 254)},
      {"default cut to 254 bytes", "[s]\r\n", "s", "k", long_value, long_value.substr(0, 254)},
      {"quotes removed before the cut", "[s]\r\nk=\"" + long_value + "\"\r\n", "s", "k", "d",
       long_value.substr(0, 254)},
      {"empty value gives the default", "[s]\r\nk=\r\n", "s", "k", "100000", "100000"},
      {"blank value gives the default", "[s]\r\nk=   \r\n", "s", "k", "100000", "100000"},
      {"missing key", "[s]\r\nother=1\r\n", "s", "k", "d", "d"},
      {"missing section", "[t]\r\nk=1\r\n", "s", "k", "d", "d"},
      {"key in another section", "[t]\r\nk=1\r\n[s]\r\nj=2\r\n", "s", "k", "d", "d"},
      {"first key of a name wins", "[s]\r\nk=1\r\nK=2\r\n", "s", "k", "d", "1"},
      {"first key wins even when its value is empty", "[s]\r\nk=\r\nk=2\r\n", "s", "k", "d", "d"},
      {"first section of a name wins", "[s]\r\nj=1\r\n[S]\r\nk=2\r\n", "s", "k", "d", "d"},
      {"first section wins for a key in both", "[s]\r\nk=1\r\n[t]\r\n[s]\r\nk=2\r\n", "s", "k", "d",
       "1"},
      {"LF line ends", "[s]\nk=1\nj=2\n", "s", "j", "d", "2"},
      {"lone CR line ends", "[s]\rk=1\rj=2", "s", "j", "d", "2"},
      {"CR CR LF ends two lines", "[s]\r\r\nk=1\r\r\n", "s", "k", "d", "1"},
      {"no line end after the last line", "[s]\r\nk=last", "s", "k", "d", "last"},
      {"keys before any section belong to none", "k=1\r\n[s]\r\n", "s", "k", "d", "d"},
      {"lines without = are ignored", "[s]\r\nk\r\nk=1\r\n", "s", "k", "d", "1"},
      {"the first = splits the line", "[s]\r\nk=a=b\r\n", "s", "k", "d", "a=b"},
      {"text after ] is ignored", "[s] ; the section\r\nk=1\r\n", "s", "k", "d", "1"},
      {"[ without ] opens no section", "[s]\r\n[broken\r\nk=1\r\n", "s", "k", "d", "1"},
      {"byte order mark skipped", "\xEF\xBB\xBF[s]\r\nk=1\r\n", "s", "k", "d", "1"},
      {"NUL and invalid UTF-8 are ordinary bytes", std::string("[s]\r\nk=a\0\xff\xfe", 11), "s",
       "k", "d", std::string("a\0\xff\xfe", 4)},
      {"empty file", "", "s", "k", "d", "d"},
  };
  for (const ValueCase& c : cases) {
    const IniFile file(c.text);
    EXPECT_EQ(file.ReadIniValue(c.section, c.key, c.default_value), c.expected) << c.what;
  }
}

TEST(IniFileTest, ValueIsCutTellsAValueThatLostItsEnd) {
  const std::string exactly(254, 'a');
  const IniFile file("[s]\r\nlong=" + exactly + "b\r\nfull=" + exactly + "\r\nquoted=\"" + exactly +
                     "\"\r\nempty=\r\n");
  EXPECT_TRUE(file.ValueIsCut("s", "long"));
  EXPECT_TRUE(file.ValueIsCut("S", " LONG "));
  EXPECT_FALSE(file.ValueIsCut("s", "full"));
  EXPECT_FALSE(file.ValueIsCut("s", "quoted"));
  EXPECT_FALSE(file.ValueIsCut("s", "empty"));
  EXPECT_FALSE(file.ValueIsCut("s", "missing"));
  EXPECT_FALSE(file.ValueIsCut("other", "long"));
}

TEST(IniFileTest, EntriesListTheFirstSectionInFileOrder) {
  const IniFile file(
      "[Tags]\r\nnumberOfTags=2\r\n2 Tag = \"b\"\r\n1 Tag=a\r\n1 Tag=dup\r\nno equals\r\n"
      "[other]\r\nx=1\r\n[TAGS]\r\n3 Tag=c\r\n");
  std::vector<std::pair<std::string, std::string>> entries;
  for (const IniFile::Entry& entry : file.Entries(" tags ")) {
    entries.emplace_back(entry.key, entry.value);
  }
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"numberOfTags", "2"}, {"2 Tag", "b"}, {"1 Tag", "a"}, {"1 Tag", "dup"}};
  EXPECT_EQ(entries, expected);
  EXPECT_TRUE(file.Entries("missing").empty());
  EXPECT_TRUE(IniFile().Entries("Tags").empty());
}

// The lines that messages about a file's content point to: every kind of
// line end counts one line, blank and comment lines too.
TEST(IniFileTest, EntriesAndHeadingsKnowTheirLines) {
  const IniFile file("\xEF\xBB\xBF; a comment\r\n[A]\nx=1\r\ry=2\n\n[B]\r\nz=3\r\n[a]\r\nw=4\r\n");
  std::vector<std::pair<std::string, int>> lines;
  for (const IniFile::Entry& entry : file.Entries("A")) lines.emplace_back(entry.key, entry.line);
  for (const IniFile::Entry& entry : file.Entries("B")) lines.emplace_back(entry.key, entry.line);
  for (const IniFile::Heading& heading : file.Headings()) {
    lines.emplace_back("[" + heading.name + "]", heading.line);
  }
  for (const IniFile::Heading& heading : file.RepeatedHeadings()) {
    lines.emplace_back("again [" + heading.name + "]", heading.line);
  }
  const std::vector<std::pair<std::string, int>> expected = {
      {"x", 3}, {"y", 5}, {"z", 8}, {"[A]", 2}, {"[B]", 7}, {"again [a]", 9}};
  EXPECT_EQ(lines, expected);
}

TEST(IniFileTest, HugeLinesAndManySectionsStayLinear) {
  // A 10 MB value, a 10 MB key and 200000 distinct sections: a repeated
  // section test that compared every name against all earlier ones, or a
  // copy of whole lines per step, would not finish.
  std::string text = "[s]\r\nk=" + std::string(10 * 1024 * 1024, 'v') + "\r\n" +
                     std::string(10 * 1024 * 1024, 'k') + "=x\r\n";
  for (int i = 0; i < 200000; ++i) text += "[n" + std::to_string(i) + "]\r\n";
  text += "[s]\r\nj=repeat\r\n[n199999]\r\nlast=1\r\n";
  const IniFile file(text);
  EXPECT_EQ(file.ReadIniValue("s", "k", "d"), std::string(254, 'v'));
  EXPECT_EQ(file.ReadIniValue("s", "j", "d"), "d");
  EXPECT_EQ(file.ReadIniValue("n199999", "last", "d"), "d");
  EXPECT_EQ(file.Entries("s").size(), 2u);
}

TEST(IniFileTest, MoveKeepsTheValues) {
  IniFile file("[s]\r\nk=1\r\n");
  IniFile moved(std::move(file));
  EXPECT_EQ(moved.ReadIniValue("s", "k", "d"), "1");
  IniFile assigned("[t]\r\nj=2\r\n");
  assigned = std::move(moved);
  EXPECT_EQ(assigned.ReadIniValue("s", "k", "d"), "1");
  EXPECT_EQ(assigned.ReadIniValue("t", "j", "d"), "d");
}

}  // namespace
}  // namespace quorvel
