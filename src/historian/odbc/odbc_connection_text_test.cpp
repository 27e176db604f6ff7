#include "src/historian/odbc/odbc_connection_text.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(OdbcConnectionTextTest, ReadsAttributesWithBracesAndDoubledClosingBraces) {
  const std::vector<OdbcAttribute> attributes =
      ParseOdbcText(" Driver = {MariaDB Unicode};Server=127.0.0.1;;PWD={a;b}}c=d};junk;X=");
  ASSERT_EQ(attributes.size(), 4U);
  EXPECT_EQ(attributes[0].key, "Driver");
  EXPECT_EQ(attributes[0].value, "MariaDB Unicode");
  EXPECT_EQ(attributes[1].value, "127.0.0.1");
  EXPECT_EQ(attributes[2].key, "PWD");
  EXPECT_EQ(attributes[2].value, "a;b}c=d");
  EXPECT_EQ(attributes[3].key, "X");
  EXPECT_EQ(attributes[3].value, "");
}

// Regression: the login was always braced, and psqlodbc, which takes no
// braces, logged in as "{reader}". Braces are for values that need them.
TEST(OdbcConnectionTextTest, TheSettingsLoginWinsAndIsBracedWhereItMustBe) {
  struct Case {
    const char* text;
    const char* user;
    const char* password;
    const char* expected;
  };
  const Case cases[] = {
      {"DSN=plant", "", "", "DSN=plant"},
      {"DSN=plant;UID=old;pwd=old", "reader", "", "DSN=plant;UID=reader;"},
      {"DSN=plant;User=old;Password={x;y}", "", "s}e;c=r", "DSN=plant;PWD={s}}e;c=r};"},
      {"DSN=plant;", "a b", "p=q}!@", "DSN=plant;UID=a b;PWD=p=q}!@;"},
      {"DSN=plant", " lead", "{open", "DSN=plant;UID={ lead};PWD={{open};"},
      {"DSN=plant", "trail\t", "", "DSN=plant;UID={trail\t};"},
      // A value that tries to add an attribute stays inside its braces.
      {"DSN=plant", "x};DSN={other", "", "DSN=plant;UID={x}};DSN={other};"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OdbcWithLogin(c.text, c.user, c.password), c.expected) << c.text;
    if (*c.user != '\0') {
      EXPECT_EQ(OdbcAttributeValue(OdbcWithLogin(c.text, c.user, c.password), "UID"), c.user);
    }
    if (*c.password != '\0') {
      EXPECT_EQ(OdbcAttributeValue(OdbcWithLogin(c.text, c.user, c.password), "PWD"), c.password);
    }
  }
}

TEST(OdbcConnectionTextTest, PasswordsAreMaskedAndTheSourceIsNamed) {
  struct Case {
    const char* text;
    const char* masked;
  };
  const Case cases[] = {
      {"DSN=plant;PWD=s3cret", "DSN=plant;PWD=****"},
      {"Driver={SQLite3};Database=/x;pwd={a;b}}c};UID=u",
       "Driver={SQLite3};Database=/x;pwd=****;UID=u"},
      {"DSN=p;Password= x ;PWD=", "DSN=p;Password=****;PWD="},
      {"DSN=p;PWD={unclosed;UID=u", "DSN=p;PWD=****"},
      {"no attributes at all", "no attributes at all"},
  };
  for (const Case& c : cases) EXPECT_EQ(MaskOdbcText(c.text), c.masked) << c.text;
  EXPECT_EQ(OdbcDataSourceLabel("UID=x;DSN=plant"), "plant");
  EXPECT_EQ(OdbcDataSourceLabel("Driver={MariaDB Unicode};Server=h"), "MariaDB Unicode");
  EXPECT_EQ(OdbcDataSourceLabel("Server=h"), "without DSN or driver");
}

}  // namespace
}  // namespace quorvel
