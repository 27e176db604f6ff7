#include "src/historian/data_source_mask.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

struct MaskCase {
  const char* data_source;
  const char* shown;
};

TEST(MaskDataSourceTest, WritesEveryPasswordOfAUriAsStars) {
  const MaskCase kCases[] = {
      {"postgresql://op:s3cret@plant/hist", "postgresql://op:****@plant/hist"},
      {"postgres://op:s3cret@plant:5433/hist", "postgres://op:****@plant:5433/hist"},
      {"PostgreSQL://op:s3cret@plant/hist", "PostgreSQL://op:****@plant/hist"},
      {"postgresql://:s3cret@plant/hist", "postgresql://:****@plant/hist"},
      {"postgresql://op%40x:s%40c%3Aret@plant/hist", "postgresql://op%40x:****@plant/hist"},
      // Unencoded '@', '/', '?' in a password: libpq misreads such a URI,
      // and the log must not show any of it.
      {"postgresql://op:p@ss@plant/hist", "postgresql://op:****@plant/hist"},
      {"postgresql://op:s/e@plant/hist", "postgresql://op:****@plant/hist"},
      {"postgresql://op:s?e@plant/hist", "postgresql://op:****@plant/hist"},
      {"postgresql://plant/hist?password=s3cret", "postgresql://plant/hist?password=****"},
      {"postgresql://plant/hist?sslmode=require&password=s3cret&application_name=x",
       "postgresql://plant/hist?sslmode=require&password=****&application_name=x"},
      {"postgresql://plant/hist?pass%77ord=s3cret", "postgresql://plant/hist?pass%77ord=****"},
      {"postgresql://plant/hist?PASSWORD=a&password=b",
       "postgresql://plant/hist?PASSWORD=****&password=****"},
      {"postgresql://op:one@plant/hist?password=two",
       "postgresql://op:****@plant/hist?password=****"},
      // Nothing to hide.
      {"postgresql://op@plant/hist", "postgresql://op@plant/hist"},
      {"postgresql://op:@plant/hist", "postgresql://op:@plant/hist"},
      {"postgresql://plant:5432/hist", "postgresql://plant:5432/hist"},
      {"postgresql://plant/hist?password=", "postgresql://plant/hist?password="},
      {"postgresql:///?service=plant", "postgresql:///?service=plant"},
      {"postgresql://plant/hist?passwords=x&mypassword=y",
       "postgresql://plant/hist?passwords=x&mypassword=y"},
      // Not a URI: a file archive's path stays as written.
      {"/var/lib/plant/u:p@x.qva", "/var/lib/plant/u:p@x.qva"},
      {"", ""},
  };
  for (const MaskCase& c : kCases) {
    EXPECT_EQ(MaskDataSource(c.data_source), c.shown) << c.data_source;
  }
}

// Regression: a keyword/value connection and a URI of a misspelt scheme
// were shown as written, passwords and all.
TEST(MaskDataSourceTest, MasksPasswordsOfAnySchemeAndOfKeywordValuePairs) {
  const MaskCase kCases[] = {
      {"host=db.plant password=QQ1aQQ2b dbname=hist", "host=db.plant password=**** dbname=hist"},
      {"password=QQ1aQQ2b", "password=****"},
      {"host=db PassWord = 'a b\\' c' user=op", "host=db PassWord = **** user=op"},
      {"host=db password='unclosed x", "host=db password=****"},
      {"host=db\tpassword=x\tuser=op", "host=db\tpassword=****\tuser=op"},
      {"postgresq://op:QQ1aQQ2b@plant/hist", "postgresq://op:****@plant/hist"},
      {"pg+ssl://op:QQ1aQQ2b@plant/hist", "pg+ssl://op:****@plant/hist"},
      {"postgresql://reader:QQ1a/QQ2b@host/db", "postgresql://reader:****@host/db"},
      {"postgresq://plant/hist?password=QQ1aQQ2b", "postgresq://plant/hist?password=****"},
      // Not a password pair, or a path: as written.
      {"host=db mypassword=x passwords=y", "host=db mypassword=x passwords=y"},
      {"host=db password=", "host=db password="},
      {"/var/lib/plant/password=x.qva", "/var/lib/plant/password=x.qva"},
      {"plant:QQ1a@x.qva", "plant:QQ1a@x.qva"},
      {"1a://op:pw@x", "1a://op:pw@x"},
      // An ODBC connection string, by its own rules.
      {"odbc:DSN=plant;PWD=my pass word;UID=op", "odbc:DSN=plant;PWD=****;UID=op"},
      {"ODBC:Driver={MariaDB Unicode};pwd={a;b}}c}", "ODBC:Driver={MariaDB Unicode};pwd=****"},
      {"odbc:DSN=plant;Password={x", "odbc:DSN=plant;Password=****"},
  };
  for (const MaskCase& c : kCases) {
    EXPECT_EQ(MaskDataSource(c.data_source), c.shown) << c.data_source;
  }
}

TEST(DataSourceFormTest, TellsKeywordValueConnectionsAndMalformedUserParts) {
  const struct {
    const char* data_source;
    bool keyword_value;
    bool user_part_holds_delimiter;
  } kCases[] = {
      {"host=db password=x", true, false},
      {"  dbname = plant", true, false},
      {"service=plant", true, false},
      {"/var/lib/plant.qva", false, false},
      {"plant.qva", false, false},
      {"./host=db.qva", false, false},
      {"9x=1", false, false},
      // libpq reads them whole as pairs of its keywords, or they are none.
      {"host=db.qva", true, false},
      {"host='plant db' port = 5432 passfile=/x\\ y", true, false},
      {"k=v.db", false, false},
      {"plant=north/archive.qva", false, false},
      {"host=db k=v.db", false, false},
      {"HOST=db", false, false},
      {"host='db", false, false},
      {"host", false, false},
      {"host=db dbname", false, false},
      {"", false, false},
      {"postgresql://host=db", false, false},
      {"postgresql://reader:QQ1a/QQ2b@host/db", false, true},
      {"postgresql://reader:QQ1a?QQ2b@host/db", false, true},
      {"postgresql://reader:QQ1a#QQ2b@host/db", false, true},
      {"postgresql://us/er@host/db", false, true},
      {"postgresql://reader:QQ1a%2FQQ2b@host/db", false, false},
      {"postgresql://reader@host/db?options=x", false, false},
      {"postgresql:///plant?host=/var/run/postgresql", false, false},
      {"postgresql://op@/plant?host=/tmp&port=5432", false, false},
      // An '@' after the path looks the same; %40 is read alike.
      {"postgresql://host/db?user=me@corp", false, true},
      {"postgresql://host/db?user=me%40corp", false, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.data_source);
    EXPECT_EQ(IsKeywordValueConnection(c.data_source), c.keyword_value);
    EXPECT_EQ(UriUserPartHoldsDelimiter(c.data_source), c.user_part_holds_delimiter);
  }
}

struct MessageCase {
  const char* message;
  const char* data_source;
  const char* shown;
};

TEST(MaskDataSourceInTest, MasksTheUriAndItsPasswordsWhereverAMessageQuotesThem) {
  const MessageCase kCases[] = {
      {"end of string reached in URI: \"postgresql://op:s3cret@[::1/db\"",
       "postgresql://op:s3cret@[::1/db",
       "end of string reached in URI: \"postgresql://op:****@[::1/db\""},
      {"invalid percent-encoded token: \"s3%zzcret\"", "postgresql://op:s3%zzcret@plant/db",
       "invalid percent-encoded token: \"****\""},
      {"invalid percent-encoded token: \"x%zz\"", "postgresql://plant/db?password=x%zz",
       "invalid percent-encoded token: \"****\""},
      {"bad value \"s@c\"", "postgresql://op:s%40c@plant/db", "bad value \"****\""},
      // A short password is masked only where it stands quoted alone.
      {"failed: \"ab\" at a table", "postgresql://op:ab@plant/db", "failed: \"****\" at a table"},
      {"password authentication failed for user \"op\"", "postgresql://op:s3cret@plant/db",
       "password authentication failed for user \"op\""},
      {"Connection refused", "/var/lib/a.qva", "Connection refused"},
      {"archive file not found: host=db password=QQ1aQQ2b", "host=db password=QQ1aQQ2b",
       "archive file not found: host=db password=****"},
      {"archive file not found: postgresq://op:QQ1aQQ2b@plant/db",
       "postgresq://op:QQ1aQQ2b@plant/db", "archive file not found: postgresq://op:****@plant/db"},
      {"Access denied (using password a;b}c)", "odbc:DSN=p;PWD={a;b}}c}",
       "Access denied (using password ****)"},
  };
  for (const MessageCase& c : kCases) {
    EXPECT_EQ(MaskDataSourceIn(c.message, c.data_source), c.shown) << c.message;
  }
}

}  // namespace
// Regression: each password was masked in the message as the one before
// had left it, so passwords of asterisks masked the masks again and again
// ("***" inside "****"), and a message of a few hundred bytes grew past
// hundreds of megabytes. Every password is masked once, in the text given.
TEST(MaskDataSourceInTest, PasswordsOfAsterisksAreMaskedOnceAndTheMessageStaysSmall) {
  std::string data_source;
  for (int i = 0; i < 100; ++i) data_source += "password=*** ";
  const std::string message = "failed: " + data_source + " and ***** here";
  const std::string masked = MaskDataSourceIn(message, data_source);
  // Each password and the data source masked once: a star more for each.
  EXPECT_LE(masked.size(), 2 * message.size());
  EXPECT_EQ(masked.rfind("failed: ", 0), 0u);
}

}  // namespace quorvel
