// The provider suite (historian/testing/provider_suite.h) on an InfluxDB
// server, one store for each layout, written through /write with line
// protocol as a collector writes.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/historian/backend/testing/provider_suite.h"
#include "src/historian/influxdb/influx_provider.h"
#include "src/historian/influxdb/testing/influxdb_test_server.h"
#include "src/platform/testing/fake_env.h"

namespace quorvel {
namespace {

using test_support::InfluxTestDatabase;
using test_support::LineKey;
using test_support::LineMeasurement;
using test_support::LineString;

// The field type a tag of `type` is written with; nullopt: none holds it
// (InfluxDB has no single-precision reals, narrow integers or instants).
std::optional<std::string_view> FieldTypeOf(ValueType type) {
  switch (type) {
    case ValueType::kDouble:
      return "float";
    case ValueType::kInt64:
      return "integer";
    case ValueType::kBool:
      return "boolean";
    case ValueType::kText:
      return "string";
    default:
      return std::nullopt;
  }
}

// A stored value as a field value of line protocol, or nullopt when a
// field of `type` cannot hold it.
std::optional<std::string> FieldValue(const StoredValue& value, ValueType type) {
  if (const auto* real = std::get_if<double>(&value)) {
    if (type != ValueType::kDouble || !std::isfinite(*real)) return std::nullopt;
    char digits[32];
    const auto end = std::to_chars(digits, digits + sizeof digits, *real).ptr;
    return std::string(digits, end);
  }
  if (const auto* integer = std::get_if<std::int64_t>(&value)) {
    if (type == ValueType::kInt64) return std::to_string(*integer) + "i";
    if (type == ValueType::kBool && (*integer == 0 || *integer == 1)) {
      return *integer != 0 ? "true" : "false";
    }
    return std::nullopt;
  }
  if (const auto* text = std::get_if<std::string_view>(&value)) {
    // Line protocol has no escape for a line's end.
    if (type != ValueType::kText || text->find_first_of("\n\r") != std::string_view::npos) {
      return std::nullopt;
    }
    return LineString(*text);
  }
  return std::nullopt;
}

class InfluxStore : public SampleStore {
 public:
  Keeps keeps() const override {
    Keeps keeps;
    keeps.integer_type = ValueType::kInt64;
    keeps.datetime_tags = false;
    return keeps;
  }

 protected:
  // A measurement the server does not have is a mistake of the
  // description: a store that holds no sample has one point of a tag of
  // its own.
  std::unique_ptr<ProviderSession> OpenInflux(Env& env, std::string_view description,
                                              std::string_view placeholder) {
    database_.Write(lines_.empty() ? std::string(placeholder) : lines_);
    dynamic_cast<FakeEnv&>(env).AddFile("/work/source.ini", std::string(description));
    InfluxOptions options;
    options.connect_wait_seconds = 0;
    ConnectionTarget target{database_.Uri(), database_.server().user, database_.server().password};
    target.source = "source.ini";
    return MakeInfluxOpener(env, options)(target);
  }

  static std::string Nanos(std::int64_t utc_us) { return std::to_string(utc_us) + "000"; }

  InfluxTestDatabase database_;
  std::string lines_;
};

// E1 and E2: a value field and a text quality field; a missing value is a
// point with a quality alone (in E1). E1's field has one type: that of the first
// tag it is given or asked about.
class ValueFieldStore : public InfluxStore {
 public:
  explicit ValueFieldStore(bool tag_key) : tag_key_(tag_key) {}

  std::int64_t AddTag(std::string_view name, ValueType type) override {
    if (!type_) type_ = type;
    tags_.push_back({std::string(name), type});
    return static_cast<std::int64_t>(tags_.size());
  }

  void AddSample(std::int64_t tag_id, std::int64_t utc_us, const StoredValue& value,
                 const StoredQuality& quality) override {
    const Tag& tag = tags_[static_cast<std::size_t>(tag_id - 1)];
    lines_ += tag_key_ ? "process,tag=" + LineKey(tag.name) : LineMeasurement(tag.name);
    lines_ += " ";
    if (const std::optional<std::string> field = FieldValue(value, tag.type)) {
      lines_ += "value=" + *field + ",";
    }
    lines_ +=
        "quality=" + LineString(std::get<std::string_view>(quality)) + " " + Nanos(utc_us) + "\n";
  }

  bool Holds(const StoredValue& value, ValueType type) const override {
    if (!FieldTypeOf(type)) return false;
    if (tag_key_ && !type_) type_ = type;
    if (tag_key_ && type != *type_) return false;
    // A measurement without the value field is no tag of E2's: a tag of
    // missing values alone is not held there.
    if (std::holds_alternative<std::monostate>(value)) return tag_key_;
    return FieldValue(value, type).has_value();
  }
  bool Holds(const StoredQuality& quality) const override {
    const auto* text = std::get_if<std::string_view>(&quality);
    return text != nullptr && text->find_first_of("\n\r") == std::string_view::npos;
  }

  std::unique_ptr<ProviderSession> Open(Env& env) override {
    return OpenInflux(env,
                      tag_key_ ? "[Samples]\nlayout = influx\nmeasurement = process\n"
                                 "tag key = tag\nfield = value\nquality = quality\n"
                               : "[Samples]\nlayout = influx\nfield = value\n"
                                 "quality = quality\n",
                      "process,tag=_placeholder value=0 0\n");
  }

 private:
  struct Tag {
    std::string name;
    ValueType type;
  };
  bool tag_key_;
  mutable std::optional<ValueType> type_;
  std::vector<Tag> tags_;
};

// E3: a field per tag of one measurement, the samples of one time one
// point; no quality, so every sample is good, and no missing values.
class FieldPerTagStore final : public InfluxStore {
 public:
  std::int64_t AddTag(std::string_view name, ValueType type) override {
    tags_.push_back({std::string(name), type});
    return static_cast<std::int64_t>(tags_.size());
  }

  void AddSample(std::int64_t tag_id, std::int64_t utc_us, const StoredValue& value,
                 const StoredQuality& /*quality*/) override {
    const Tag& tag = tags_[static_cast<std::size_t>(tag_id - 1)];
    lines_ += "line3 " + LineKey(tag.name) + "=" + *FieldValue(value, tag.type) + " " +
              Nanos(utc_us) + "\n";
  }

  bool Holds(const StoredValue& value, ValueType type) const override {
    return FieldTypeOf(type).has_value() && FieldValue(value, type).has_value();
  }
  bool Holds(const StoredQuality& quality) const override {
    return quality == StoredQuality(kGoodQuality);
  }
  Keeps keeps() const override {
    Keeps keeps = InfluxStore::keeps();
    keeps.bad = kGoodQuality;
    return keeps;
  }

  std::unique_ptr<ProviderSession> Open(Env& env) override {
    return OpenInflux(env,
                      "[Samples]\nlayout = influx\nmeasurement = line3\n"
                      "fields are tags = true\n",
                      "line3 _placeholder=0 0\n");
  }

 private:
  struct Tag {
    std::string name;
    ValueType type;
  };
  std::vector<Tag> tags_;
};

QUORVEL_PROVIDER_QUERY_SUITE(InfluxTagKey, [] { return std::make_unique<ValueFieldStore>(true); });
QUORVEL_PROVIDER_QUERY_SUITE(InfluxMeasurementPerTag,
                             [] { return std::make_unique<ValueFieldStore>(false); });
QUORVEL_PROVIDER_QUERY_SUITE(InfluxFieldPerTag,
                             [] { return std::make_unique<FieldPerTagStore>(); });

}  // namespace

// The contract's samples are int32, which no InfluxDB field is: its
// recordsets are the shared sample pass's, which other backends' stores
// check it through.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(RecordsetContractTest);

}  // namespace quorvel
