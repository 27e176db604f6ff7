#include "historian/data_source_mask.h"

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
  };
  for (const MessageCase& c : kCases) {
    EXPECT_EQ(MaskDataSourceIn(c.message, c.data_source), c.shown) << c.message;
  }
}

}  // namespace
}  // namespace quorvel
