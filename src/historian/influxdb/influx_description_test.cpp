#include "src/historian/influxdb/influx_description.h"

#include <gtest/gtest.h>

#include "src/platform/testing/error_of.h"
#include "src/platform/testing/fake_env.h"

namespace quorvel::influxdb {
namespace {

using test_support::ErrorOf;

TEST(InfluxDescriptionTest, TheKeysGivenChooseTheLayout) {
  const struct {
    const char* text;
    InfluxLayout layout;
    const char* measurement;
    const char* tag_key;
    const char* field;
    const char* quality;
  } kCases[] = {
      {"; E1\n[Samples]\nlayout      = influx\nmeasurement = process\ntag key     = tag\n"
       "field       = value\nquality     = quality\n",
       InfluxLayout::kTagKey, "process", "tag", "value", "quality"},
      {"[samples]\nLayout = Influx\nMeasurement = cpu\nTag Key = host\n", InfluxLayout::kTagKey,
       "cpu", "host", "value", ""},
      {"[Samples]\nlayout = influx\nfield  = value\n", InfluxLayout::kMeasurementPerTag, "", "",
       "value", ""},
      {"[Samples]\nlayout = influx\nfield = v\nquality = q\nfields are tags = false\n",
       InfluxLayout::kMeasurementPerTag, "", "", "v", "q"},
      {"[Samples]\nlayout         = influx\nmeasurement    = line3\nfields are tags = true\n",
       InfluxLayout::kFieldPerTag, "line3", "", "value", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    const InfluxDescription d = ParseInfluxDescription("s.ini", c.text);
    EXPECT_EQ(d.layout, c.layout);
    EXPECT_EQ(d.measurement, c.measurement);
    EXPECT_EQ(d.tag_key, c.tag_key);
    EXPECT_EQ(d.field, c.field);
    EXPECT_EQ(d.quality, c.quality);
  }
}

TEST(InfluxDescriptionTest, AShapeNamesWhatTheLayoutReads) {
  const struct {
    const char* text;
    const char* shape;
  } kCases[] = {
      {"[Samples]\nlayout = influx\nmeasurement = process\ntag key = tag\nquality = q\n",
       "E1 (tag key): measurement 'process', tag key 'tag', field 'value', quality 'q'"},
      {"[Samples]\nlayout = influx\nfield = v\n",
       "E2 (measurement per tag): a measurement per "
       "tag, field 'v'"},
      {"[Samples]\nlayout = influx\nmeasurement = line3\nfields are tags = true\n",
       "E3 (field per tag): measurement 'line3', a field per tag"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(DescribedShape(ParseInfluxDescription("s.ini", c.text)), c.shape);
  }
}

TEST(InfluxDescriptionTest, OtherCombinationsFailNamingTheKeys) {
  const struct {
    const char* text;
    const char* error;
  } kCases[] = {
      {"[Samples]\nlayout = influx\nmeasurement = m\n",
       "source s.ini line 3: 'measurement' needs 'tag key' (E1: the tag's name in a tag key) or "
       "'fields are tags = true' (E3: a field per tag); without 'measurement' every measurement "
       "is a tag (E2)"},
      {"[Samples]\nlayout = influx\ntag key = tag\n",
       "source s.ini line 3: 'tag key' needs 'measurement': without it every measurement is a "
       "tag (E2), which has no 'tag key' and no 'fields are tags'"},
      {"[Samples]\nlayout = influx\nfields are tags = true\n",
       "source s.ini line 3: 'fields are tags' needs 'measurement': without it every measurement "
       "is a tag (E2), which has no 'tag key' and no 'fields are tags'"},
      {"[Samples]\nlayout = influx\nmeasurement = m\nfields are tags = true\ntag key = t\n",
       "source s.ini line 5: 'tag key' does not go with 'fields are tags = true' (E3: every "
       "field of the measurement is a tag, without a quality)"},
      {"[Samples]\nlayout = influx\nmeasurement = m\nfields are tags = true\nquality = q\n",
       "source s.ini line 5: 'quality' does not go with 'fields are tags = true' (E3: every "
       "field of the measurement is a tag, without a quality)"},
      {"[Samples]\nlayout = influx\nmeasurement = m\nfields are tags = yes\n",
       "source s.ini line 4: 'fields are tags' is 'yes'; accepted: true, false"},
      {"[Samples]\nlayout = rows\n",
       "source s.ini line 2: the layout 'rows' is not one of an InfluxDB server's; accepted: "
       "influx"},
      {"[Samples]\nfield = value\n",
       "source s.ini: the key 'layout' is missing from [Samples]; an InfluxDB server is read "
       "with layout = influx"},
      {"[Samples]\nlayout = influx\ntable = x\n",
       "source s.ini line 3: unknown key 'table' in [Samples] of the layout influx; accepted: "
       "layout, measurement, tag key, field, quality, fields are tags"},
      {"[Samples]\nlayout = influx\nfield =\n",
       "source s.ini line 3: the key 'field' has no value"},
      {"[Samples]\nlayout = influx\nfield = a\nField = b\n",
       "source s.ini line 4: the key 'Field' is given again in [Samples] (first on line 3); give "
       "each key once"},
      {"[Samples]\nlayout = influx\n[Tags]\ntable = t\n",
       "source s.ini line 3: unknown section [Tags]; accepted: Samples"},
      {"[Samples]\nlayout = influx\n[Samples]\nfield = v\n",
       "source s.ini line 3: the section [Samples] is given again; give each section once, with "
       "all its keys"},
      {"; nothing\n",
       "source s.ini: the section [Samples] is missing; it says where the samples "
       "are"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ErrorOf([&] { ParseInfluxDescription("s.ini", c.text); }), c.error);
  }
}

TEST(InfluxDescriptionTest, AFileThatCannotBeReadIsNamed) {
  FakeEnv env;
  EXPECT_EQ(ErrorOf([&] { ReadInfluxDescription(env, "missing.ini"); }),
            "source missing.ini: the file does not exist");
  env.AddFile("/work/s.ini", "[Samples]\nlayout = influx\n");
  EXPECT_EQ(ReadInfluxDescription(env, "s.ini").layout, InfluxLayout::kMeasurementPerTag);
}

}  // namespace
}  // namespace quorvel::influxdb
