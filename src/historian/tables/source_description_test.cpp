#include "src/historian/tables/source_description.h"

#include <gtest/gtest.h>

#include <string>

#include "src/platform/error.h"
#include "src/platform/testing/fake_env.h"

namespace quorvel::tables {
namespace {

// The four descriptions the docs show, as an engineer writes them.
constexpr char kLayoutA[] = R"(; A: one row per sample, tag ids resolved through a tag table
[Samples]
table   = history.samples
tag     = tag_id
time    = ts
value   = value
quality = status
[Tags]
table   = history.tags
key     = id
name    = name
)";

constexpr char kLayoutB[] =
    "; B: the tag's name in the row\r\n[samples]\r\nTABLE     = readings\r\ntag       = sensor\r\n"
    "time      = t_ms\r\nTime Unit = ms\r\nvalue     = reading\r\n";

constexpr char kLayoutC[] = R"([Samples]
layout         = wide
table          = line3
time           = logged_at
quality suffix = _Q
)";

constexpr char kLayoutD[] = "[Samples]\nlayout = tag history\n";

TEST(SourceDescriptionTest, TheFourLayoutsOfTheDocsRead) {
  const SourceDescription a = ParseSourceDescription("a.ini", kLayoutA);
  EXPECT_EQ(a.layout, SourceLayout::kRows);
  EXPECT_EQ(a.samples.schema, "history");
  EXPECT_EQ(a.samples.table, "samples");
  EXPECT_EQ(a.samples.line, 3);
  EXPECT_EQ(a.tag.name, "tag_id");
  EXPECT_EQ(a.time.name, "ts");
  EXPECT_EQ(a.value.name, "value");
  EXPECT_EQ(a.quality.name, "status");
  EXPECT_EQ(a.quality.line, 7);
  ASSERT_TRUE(a.tags.has_value());
  EXPECT_EQ(a.tags->Written(), "history.tags");
  EXPECT_EQ(a.tag_key.name, "id");
  EXPECT_EQ(a.tag_name.name, "name");
  EXPECT_EQ(a.time_unit, TimeUnit::kNone);

  const SourceDescription b = ParseSourceDescription("b.ini", kLayoutB);
  EXPECT_EQ(b.layout, SourceLayout::kRows);
  EXPECT_EQ(b.samples.schema, "");
  EXPECT_EQ(b.samples.table, "readings");
  EXPECT_EQ(b.time_unit, TimeUnit::kMillis);
  EXPECT_EQ(b.time_unit_line, 6);
  EXPECT_FALSE(b.quality.given());
  EXPECT_FALSE(b.tags.has_value());

  const SourceDescription c = ParseSourceDescription("c.ini", kLayoutC);
  EXPECT_EQ(c.layout, SourceLayout::kWide);
  EXPECT_EQ(c.samples.table, "line3");
  EXPECT_EQ(c.time.name, "logged_at");
  EXPECT_EQ(c.quality_suffix.name, "_Q");

  const SourceDescription d = ParseSourceDescription("d.ini", kLayoutD);
  EXPECT_EQ(d.layout, SourceLayout::kTagHistory);
  EXPECT_FALSE(d.driver.has_value());
  EXPECT_EQ(ParseSourceDescription("d.ini", std::string(kLayoutD) + "driver = 2\n").driver, 2);
  EXPECT_FALSE(d.provider.given());
  EXPECT_EQ(
      ParseSourceDescription("d.ini", std::string(kLayoutD) + "provider = edge\n").provider.name,
      "edge");
}

TEST(SourceDescriptionTest, NamesAreTakenAsWritten) {
  const SourceDescription d = ParseSourceDescription(
      "x.ini",
      "[Samples]\ntable = \"odd schema\".t;--x\ntag = \"a\"\"b\"\ntime = ' t i '\nvalue = v\n"
      "time zone = Europe/Berlin\n");
  // Quotes around a value go, as in the settings file; the rest is a name.
  EXPECT_EQ(d.samples.schema, "\"odd schema\"");
  EXPECT_EQ(d.samples.table, "t;--x");
  EXPECT_EQ(d.tag.name, "a\"\"b");
  EXPECT_EQ(d.time.name, " t i ");
  EXPECT_EQ(d.time_zone.name, "Europe/Berlin");
  EXPECT_EQ(d.time_zone.line, 6);
}

TEST(SourceDescriptionTest, MistakesNameTheLineAndWhatIsAccepted) {
  const struct {
    const char* what;
    std::string text;
    std::string message;
  } kCases[] = {
      {"an unknown key", "[Samples]\ntable=t\ntag=g\ntime=t\nvalue=v\ncolour=red\n",
       "source s.ini line 6: unknown key 'colour' in [Samples] of the layout rows; accepted: "
       "layout, table, tag, time, value, quality, time unit, time zone"},
      {"a key of another layout", "[Samples]\nlayout=wide\ntable=t\ntime=t\nvalue=v\n",
       "source s.ini line 5: unknown key 'value' in [Samples] of the layout wide; accepted: "
       "layout, table, time, time unit, time zone, quality suffix"},
      {"an unknown key of [Tags]",
       "[Samples]\ntable=t\ntag=g\ntime=t\nvalue=v\n[Tags]\ntable=n\nkey=k\nname=n\nid=i\n",
       "source s.ini line 10: unknown key 'id' in [Tags]; accepted: table, key, name"},
      {"an unknown layout", "[Samples]\nlayout = narrow\n",
       "source s.ini line 2: unknown layout 'narrow'; accepted: rows, wide, tag history"},
      {"an unknown time unit", "[Samples]\ntable=t\ntag=g\ntime=t\ntime unit=min\nvalue=v\n",
       "source s.ini line 5: unknown time unit 'min'; accepted: s, ms, us"},
      {"an unknown section", "[Samples]\nlayout=tag history\n\n[Partitions]\n",
       "source s.ini line 4: unknown section [Partitions]; accepted: Samples, Tags"},
      {"[Tags] in a layout without it", "[Samples]\nlayout=wide\ntable=t\ntime=x\n[tags]\n",
       "source s.ini line 5: the layout wide has no section [tags]; accepted: Samples"},
      {"a missing key", "[Samples]\ntable=t\ntag=g\nvalue=v\n",
       "source s.ini: the key 'time' is missing from [Samples]; required by the layout rows: "
       "table, tag, time, value"},
      {"a missing key of [Tags]", "[Samples]\ntable=t\ntag=g\ntime=t\nvalue=v\n[Tags]\ntable=n\n",
       "source s.ini: the key 'key' is missing from [Tags]; required: table, key, name"},
      {"no [Samples]", "; nothing yet\n",
       "source s.ini: the section [Samples] is missing; it names the samples table"},
      {"an empty value", "[Samples]\ntable=\ntag=g\ntime=t\nvalue=v\n",
       "source s.ini line 2: the key 'table' has no value"},
      {"a table name with two dots", "[Samples]\ntable=db.s.t\ntag=g\ntime=t\nvalue=v\n",
       "source s.ini line 2: the table name 'db.s.t' is neither TABLE nor SCHEMA.TABLE; accepted: "
       "a name with at most one dot, between the schema and the table"},
      {"a table name with an empty schema", "[Samples]\ntable=.t\ntag=g\ntime=t\nvalue=v\n",
       "source s.ini line 2: the table name '.t' is neither TABLE nor SCHEMA.TABLE; accepted: "
       "a name with at most one dot, between the schema and the table"},
      {"both a time unit and a time zone",
       "[Samples]\ntable=t\ntag=g\ntime=t\nvalue=v\ntime unit=s\ntime zone=UTC\n",
       "source s.ini line 7: a time column has either a time unit (an integer) or a time zone "
       "(a time stamp without one), not both; accepted: time unit or time zone"},
      {"a driver that is no number", "[Samples]\nlayout=tag history\ndriver=two\n",
       "source s.ini line 3: driver 'two' is not a whole number; accepted: a drvid of "
       "sqlth_partitions"},
      // Regression: the settings file's rule took the first of each and
      // dropped the rest without a word.
      {"a second [Samples]",
       "[Samples]\ntable=t\ntag=g\ntime=t\nvalue=v\n; later\n[ samples ]\ntime unit=ms\n",
       "source s.ini line 7: the section [samples] is given again (first on line 1); give each "
       "section once, with all its keys"},
      {"a second [Tags]",
       "[Samples]\ntable=t\ntag=g\ntime=t\nvalue=v\n[Tags]\ntable=n\nkey=k\nname=n\n[TAGS]\n",
       "source s.ini line 10: the section [TAGS] is given again (first on line 6); give each "
       "section once, with all its keys"},
      {"a key given twice", "[Samples]\ntable=t\ntag=g\ntime=t\nvalue=v\nTime = t2\n",
       "source s.ini line 6: the key 'Time' is given again in [Samples] (first on line 4); give "
       "each key once"},
      {"the layout given twice", "[Samples]\nlayout=tag history\nlayout=wide\n",
       "source s.ini line 3: the key 'layout' is given again in [Samples] (first on line 2); give "
       "each key once"},
      {"a key of [Tags] given twice",
       "[Samples]\ntable=t\ntag=g\ntime=t\nvalue=v\n[Tags]\ntable=n\nkey=k\nname=n\nkey=j\n",
       "source s.ini line 10: the key 'key' is given again in [Tags] (first on line 8); give each "
       "key once"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    try {
      ParseSourceDescription("s.ini", c.text);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.description()), c.message);
    }
  }
}

TEST(SourceDescriptionTest, AFileThatCannotBeADescriptionIsNamedWithWhatItIs) {
  FakeEnv env;
  env.AddFile("/work/plant/source.ini", kLayoutD);
  EXPECT_EQ(ReadSourceDescription(env, "plant/source.ini").layout, SourceLayout::kTagHistory);
  // Exactly the limit is read; a byte more is refused unread.
  const std::string padding(kMaxSourceDescriptionBytes - std::string(kLayoutD).size(), ';');
  env.AddFile("/work/full.ini", kLayoutD + padding);
  EXPECT_EQ(ReadSourceDescription(env, "full.ini").layout, SourceLayout::kTagHistory);
  env.AddFile("/work/big.ini", kLayoutD + padding + ";");
  env.AddFile("/work/locked.ini", kLayoutD);
  env.FailRead("/work/locked.ini", "Permission denied");
  // Regression: a FIFO blocked the run for ever and /dev/zero grew it
  // without bound.
  env.AddSpecialFile("/work/pipe.ini", FileKind::kFifo);
  env.AddSpecialFile("/dev/zero", FileKind::kCharacterDevice);
  env.AddDirectory("/work/plant");
  const struct {
    const char* file;
    const char* message;
  } kCases[] = {
      {"missing.ini", "source missing.ini: the file does not exist"},
      {"locked.ini", "source locked.ini: cannot read '/work/locked.ini': Permission denied"},
      {"big.ini",
       "source big.ini: larger than 1 MiB; a source description is a text file of at most 1 MiB"},
      {"pipe.ini",
       "source pipe.ini: a FIFO (named pipe), not a regular file; a source description is a text "
       "file of at most 1 MiB"},
      {"/dev/zero",
       "source /dev/zero: a character device, not a regular file; a source description is a text "
       "file of at most 1 MiB"},
      {"plant", "source plant: cannot read '/work/plant': Is a directory"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file);
    try {
      ReadSourceDescription(env, c.file);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.description()), c.message);
    }
  }
}

}  // namespace
}  // namespace quorvel::tables
