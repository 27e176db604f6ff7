#include "src/historian/connection_string.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "src/platform/error.h"

namespace quorvel {
namespace {

struct ParseCase {
  const char* text;
  const char* keyword;
  const char* expected;  // nullptr: the keyword is absent
};

TEST(ParseConnectionStringTest, ReadsValuesByTheOleDbRules) {
  const ParseCase kCases[] = {
      {"Provider=ihOLEDB.iHistorian.1;Data Source=srv;User Id=u;Password=p", "Data Source", "srv"},
      {"Provider=ihOLEDB.iHistorian.1;Data Source=srv;User Id=u;Password=p", "Password", "p"},
      {"data source=srv", "Data Source", "srv"},
      {"DATA SOURCE=srv", "data source", "srv"},
      {"   User Id   =   bob   ;", "User Id", "bob"},
      {"User Id=bob smith", "User Id", "bob smith"},
      {"Password=\"a;b\"", "Password", "a;b"},
      {"Password='it''s'", "Password", "it's"},
      {"Password=\"say \"\"hi\"\"\"", "Password", "say \"hi\""},
      {"Password='say \"hi\"'", "Password", "say \"hi\""},
      {"Password=\"  padded  \"  ;User Id=u", "Password", "  padded  "},
      {"Password=a=b", "Password", "a=b"},
      {"Password=ab'c\"d", "Password", "ab'c\"d"},
      {"Password=\tx\t", "Password", "\tx\t"},
      {"Password=", "Password", ""},
      {"Password=;User Id=u", "Password", ""},
      {"Password=\"\"", "Password", ""},
      {"a==b=c", "a=b", "c"},
      {"a===b", "a=", "b"},
      {"  ==x=1", "=x", "1"},
      {"User Id=first;USER ID=second", "User Id", "second"},
      {";;User Id=u;;", "User Id", "u"},
      {"", "User Id", nullptr},
      {"Data Source=srv", "Password", nullptr},
      {"DataSource=srv", "Data Source", nullptr},
  };
  for (const ParseCase& c : kCases) {
    SCOPED_TRACE(c.text);
    const ConnectionProperties properties = ParseConnectionString(c.text);
    const std::string* value = properties.Find(c.keyword);
    if (c.expected == nullptr) {
      EXPECT_EQ(value, nullptr);
    } else {
      ASSERT_NE(value, nullptr);
      EXPECT_EQ(*value, c.expected);
    }
  }
}

TEST(ParseConnectionStringTest, DuplicateKeywordsLeaveOneEntry) {
  EXPECT_EQ(ParseConnectionString("a=1;A=2;b=3;a=4").size(), 2u);
}

TEST(ParseConnectionStringTest, MalformedStringsNameTheEntryButNoneOfItsText) {
  const struct {
    const char* text;
    const char* message;
  } kCases[] = {
      {"Password=\"secret", "connection string: entry 1 has a quoted value that is not closed"},
      {"Provider=x;Password='secret''",
       "connection string: entry 2 has a quoted value that is not closed"},
      {"Password=sec;ret;User Id=u",
       "connection string: entry 2 has no '=' after its keyword (a value holding ';' must be "
       "quoted)"},
      {"=secret", "connection string: entry 1 has an empty keyword"},
      {"  ==secret",
       "connection string: entry 1 has no '=' after its keyword (a value holding ';' must be "
       "quoted)"},
      {"Password=\"secret\"x;",
       "connection string: entry 1 has text after the closing quote of its value"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    try {
      ParseConnectionString(c.text);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.description()), c.message);
      EXPECT_EQ(std::string(e.description()).find("secret"), std::string::npos);
      EXPECT_EQ(std::string(e.description()).find("ret"), std::string::npos);
    }
  }
}

TEST(BuildConnectionStringTest, InsertsOrdinaryValuesUnchangedAndQuotesTheRest) {
  const struct {
    const char* server;
    const char* user;
    const char* password;
    const char* expected;
  } kCases[] = {
      {"srv", "admin", "pw",
       "Provider=ihOLEDB.iHistorian.1;Data Source=srv;User Id=admin;Password=pw"},
      {"", "", "", "Provider=ihOLEDB.iHistorian.1;Data Source=;User Id=;Password="},
      {"/data/plant archive.qva", "a b", "p=w",
       "Provider=ihOLEDB.iHistorian.1;Data Source=/data/plant archive.qva;User Id=a b;"
       "Password=p=w"},
      {"srv", "u", "a;b",
       "Provider=ihOLEDB.iHistorian.1;Data Source=srv;User Id=u;Password=\"a;b\""},
      {"srv", "u", "say \"hi\"",
       "Provider=ihOLEDB.iHistorian.1;Data Source=srv;User Id=u;Password=\"say \"\"hi\"\"\""},
      {"srv", "o'neil", "p",
       "Provider=ihOLEDB.iHistorian.1;Data Source=srv;User Id=\"o'neil\";Password=p"},
      {" srv", "u", "p ",
       "Provider=ihOLEDB.iHistorian.1;Data Source=\" srv\";User Id=u;Password=\"p \""},
      {"srv", "u", "=p", "Provider=ihOLEDB.iHistorian.1;Data Source=srv;User Id=u;Password=\"=p\""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(BuildConnectionString(c.server, c.user, c.password), c.expected);
  }
}

// Bytes drawn mostly from the characters that matter to the syntax, so that
// the awkward combinations come up often.
std::string RandomValue(std::mt19937& random) {
  static constexpr char kAlphabet[] = {';', '\'', '"', '=', ' ', ' ', 'a', 'b', '\t', '\0', '\n'};
  std::uniform_int_distribution<int> length(0, 12);
  std::uniform_int_distribution<int> pick(0, sizeof kAlphabet);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string value;
  for (int n = length(random); n > 0; --n) {
    const int i = pick(random);
    value.push_back(i == sizeof kAlphabet ? static_cast<char>(byte(random)) : kAlphabet[i]);
  }
  return value;
}

TEST(BuildConnectionStringTest, ParsesBackToTheSameValuesForAnyBytes) {
  std::mt19937 random(20180214);
  for (int i = 0; i < 5000; ++i) {
    const std::string server = RandomValue(random);
    const std::string user = RandomValue(random);
    const std::string password = RandomValue(random);
    const std::string text = BuildConnectionString(server, user, password);
    SCOPED_TRACE(text);
    const ConnectionProperties properties = ParseConnectionString(text);
    ASSERT_EQ(properties.size(), 4u);
    EXPECT_EQ(*properties.Find("Provider"), kHistorianProvider);
    EXPECT_EQ(*properties.Find("Data Source"), server);
    EXPECT_EQ(*properties.Find("User Id"), user);
    EXPECT_EQ(*properties.Find("Password"), password);
  }
}

}  // namespace
}  // namespace quorvel
