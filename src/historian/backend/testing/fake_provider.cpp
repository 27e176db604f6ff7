#include "src/historian/backend/testing/fake_provider.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <variant>

#include "src/historian/backend/sample_pass.h"
#include "src/historian/backend/sample_source.h"
#include "src/historian/raw_data_query.h"
#include "src/historian/shown_clock.h"
#include "src/platform/error.h"
#include "src/text/ascii_case.h"

namespace quorvel {

namespace {

template <class... Visitors>
struct Overloaded : Visitors... {
  using Visitors::operator()...;
};
template <class... Visitors>
Overloaded(Visitors...) -> Overloaded<Visitors...>;

// The shortest text that reads back as the same number.
template <typename Float>
std::string Shortest(Float value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::string DescribeTimestamp(Timestamp value) {
  const CivilTime civil = CivilFromTimestamp(value);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "time %04d-%02d-%02d %02d:%02d:%02d", civil.year,
                civil.month, civil.day, civil.hour, civil.minute, civil.second);
  std::string text = buffer;
  if (civil.microsecond != 0) {
    std::snprintf(buffer, sizeof buffer, ".%06d", civil.microsecond);
    text += buffer;
  }
  return text;
}

}  // namespace

std::string DescribeValue(const Value& value) {
  return std::visit(Overloaded{
                        [](EmptyValue) -> std::string { return "empty"; },
                        [](NullValue) -> std::string { return "null"; },
                        [](bool b) -> std::string { return b ? "true" : "false"; },
                        [](std::int16_t i) { return "int16 " + std::to_string(i); },
                        [](std::int32_t i) { return "int32 " + std::to_string(i); },
                        [](std::int64_t i) { return "int64 " + std::to_string(i); },
                        [](float f) { return "float " + Shortest(f); },
                        [](double d) { return "double " + Shortest(d); },
                        [](std::string_view text) { return "text '" + std::string(text) + "'"; },
                        [](Timestamp time) { return DescribeTimestamp(time); },
                        [](ErrorValue error) { return "error " + std::to_string(error.number); },
                    },
                    value);
}

std::vector<std::string> ReadAllRows(Recordset& recordset) {
  std::vector<std::string> rows;
  while (!recordset.Eof()) {
    std::string row;
    for (std::size_t i = 0; i < recordset.FieldCount(); ++i) {
      if (i > 0) row += " | ";
      row += DescribeValue(recordset.Field(i));
    }
    rows.push_back(std::move(row));
    recordset.MoveNext();
  }
  return rows;
}

// --- FakeRows ----------------------------------------------------------------

FakeRows::FakeRows(std::initializer_list<std::vector<Value>> rows) {
  for (const auto& row : rows) Add(row);
}

FakeRows::FakeRows(const std::vector<std::vector<Value>>& rows) {
  for (const auto& row : rows) Add(row);
}

FakeRows::FakeRows(const FakeRows& other) {
  for (const auto& row : other.rows_) Add(row);
}

FakeRows& FakeRows::operator=(const FakeRows& other) {
  if (this != &other) {
    FakeRows copy(other);
    *this = std::move(copy);
  }
  return *this;
}

void FakeRows::Add(std::vector<Value> row) {
  for (Value& value : row) {
    if (const auto* text = std::get_if<std::string_view>(&value)) {
      texts_.emplace_back(*text);
      value = std::string_view(texts_.back());
    }
  }
  rows_.push_back(std::move(row));
}

// --- VectorRecordset ---------------------------------------------------------

VectorRecordset::VectorRecordset(FakeRows rows)
    : VectorRecordset(std::move(rows), static_cast<std::size_t>(-1)) {}

VectorRecordset::VectorRecordset(FakeRows rows, std::size_t field_count)
    : rows_(std::move(rows)), field_count_(field_count) {
  if (field_count_ == static_cast<std::size_t>(-1)) {
    field_count_ = rows_.size() == 0 ? 0 : rows_.rows().front().size();
  }
  for (const auto& row : rows_.rows()) {
    if (row.size() != field_count_) {
      throw Error("VectorRecordset: a row has " + std::to_string(row.size()) +
                  " fields, expected " + std::to_string(field_count_));
    }
  }
  LoadRow();
}

VectorRecordset::~VectorRecordset() { Close(); }

void VectorRecordset::FailAfter(std::size_t after_rows, std::string description) {
  fail_after_ = after_rows;
  failure_ = std::move(description);
}

bool VectorRecordset::Eof() const { return closed_ || position_ >= rows_.size(); }

const Value& VectorRecordset::Field(std::size_t index) const {
  if (Eof()) throw Error("VectorRecordset: Field called at the end of the rows");
  if (index >= field_count_) {
    throw Error("VectorRecordset: Field " + std::to_string(index) + " of " +
                std::to_string(field_count_) + " fields");
  }
  return current_[index];
}

void VectorRecordset::MoveNext() {
  if (Eof()) throw Error("VectorRecordset: MoveNext called at the end of the rows");
  ++position_;
  if (position_ == fail_after_) {
    Close();
    throw Error(failure_);
  }
  LoadRow();
}

void VectorRecordset::Close() {
  current_.clear();
  current_text_.reset();
  if (closed_) return;
  closed_ = true;
  if (on_close_) on_close_();
}

// Copies the row into fresh storage and releases the old, so that views into
// the previous row dangle exactly when the contract says they may.
void VectorRecordset::LoadRow() {
  current_.clear();
  if (position_ >= rows_.size()) {
    current_text_.reset();
    return;
  }
  const std::vector<Value>& row = rows_.rows()[position_];
  std::size_t text_bytes = 0;
  for (const Value& value : row) {
    if (const auto* text = std::get_if<std::string_view>(&value)) text_bytes += text->size();
  }
  auto storage = std::make_unique<char[]>(std::max<std::size_t>(text_bytes, 1));
  char* next = storage.get();
  current_ = row;
  for (Value& value : current_) {
    if (const auto* text = std::get_if<std::string_view>(&value)) {
      std::memcpy(next, text->data(), text->size());
      value = std::string_view(next, text->size());
      next += text->size();
    }
  }
  current_text_ = std::move(storage);
}

// --- FakeAnswer --------------------------------------------------------------

FakeAnswer FakeAnswer::Rows(FakeRows rows) {
  FakeAnswer answer;
  answer.rows = std::move(rows);
  return answer;
}

FakeAnswer FakeAnswer::QueryError(std::string description) {
  FakeAnswer answer;
  answer.query_error = std::move(description);
  return answer;
}

FakeAnswer FakeAnswer::ReadingError(FakeRows rows, std::string description) {
  FakeAnswer answer;
  answer.rows = std::move(rows);
  answer.reading_error = std::move(description);
  return answer;
}

// --- FakeHistorian -----------------------------------------------------------

class FakeHistorian::Session final : public ProviderSession {
 public:
  explicit Session(FakeHistorian& historian) : historian_(historian) {}

  std::unique_ptr<Recordset> Execute(std::string_view query) override {
    if (closed_) throw Error("FakeHistorian: Execute on a closed session");
    return historian_.Answer(query);
  }
  void Close() override {
    if (closed_) return;
    closed_ = true;
    const std::lock_guard<std::mutex> lock(historian_.sessions_mutex_);
    ++historian_.sessions_closed_;
  }

 private:
  FakeHistorian& historian_;
  bool closed_ = false;
};

ProviderOpener FakeHistorian::Opener() {
  return [this](const ConnectionTarget& target) { return Open(target); };
}

std::unique_ptr<ProviderSession> FakeHistorian::Open(const ConnectionTarget& target) {
  const std::lock_guard<std::mutex> lock(sessions_mutex_);
  targets_.push_back(target);
  if (!open_error_.empty()) throw Error(open_error_);
  ++sessions_opened_;
  return std::make_unique<Session>(*this);
}

std::unique_ptr<Recordset> FakeHistorian::Answer(std::string_view query) {
  queries_.emplace_back(query);
  FakeAnswer answer;
  if (!queue_.empty()) {
    answer = std::move(queue_.front());
    queue_.pop_front();
  } else if (answer_) {
    answer = answer_(query);
  }
  if (!answer.query_error.empty()) throw Error(answer.query_error);
  if (!answer.reading_error.empty() && answer.rows.size() == 0) {
    throw Error(answer.reading_error);
  }
  std::size_t field_count = answer.field_count;
  if (field_count == 0) field_count = answer.rows.size() == 0 ? 3 : answer.rows.rows()[0].size();
  const std::size_t row_count = answer.rows.size();
  auto recordset = std::make_unique<VectorRecordset>(std::move(answer.rows), field_count);
  if (!answer.reading_error.empty()) recordset->FailAfter(row_count, answer.reading_error);
  recordset->SetTagPresence(answer.presence);
  ++open_recordsets_;
  max_open_recordsets_ = std::max(max_open_recordsets_, open_recordsets_);
  recordset->OnClose([this] { --open_recordsets_; });
  return recordset;
}

// --- MemoryArchive -------------------------------------------------------------

struct MemoryArchive::Data {
  struct Sample {
    std::int64_t utc_us;
    StoredValue value;
    StoredValue quality;
  };
  struct Tag {
    std::string name;
    ValueType type;
    std::vector<Sample> samples;  // in time order
  };
  std::deque<Tag> tags;
  std::deque<std::string> bytes;  // what the texts and blobs view

  StoredValue Keep(const StoredValue& value) {
    if (const auto* text = std::get_if<std::string_view>(&value)) {
      return std::string_view(bytes.emplace_back(*text));
    }
    if (const auto* blob = std::get_if<StoredBlob>(&value)) {
      return StoredBlob{bytes.emplace_back(blob->bytes)};
    }
    return value;
  }
};

namespace {

using MemoryData = std::shared_ptr<const MemoryArchive::Data>;

class MemoryCursor final : public SampleCursor {
 public:
  MemoryCursor(MemoryData data, std::shared_ptr<void> source,
               const std::vector<MemoryArchive::Data::Sample>& samples,
               const SampleRequest& request)
      : data_(std::move(data)),
        source_(std::move(source)),
        samples_(&samples),
        backward_(request.direction == Direction::kBackward),
        left_(request.limit) {
    const auto before = [](const MemoryArchive::Data::Sample& sample, std::int64_t utc_us) {
      return sample.utc_us < utc_us;
    };
    const auto after = [](std::int64_t utc_us, const MemoryArchive::Data::Sample& sample) {
      return utc_us < sample.utc_us;
    };
    // The position after the next sample for Backward, of it for Forward.
    position_ = static_cast<std::size_t>(
        backward_
            ? std::upper_bound(samples.begin(), samples.end(), request.range.last_us, after) -
                  samples.begin()
            : std::lower_bound(samples.begin(), samples.end(), request.range.first_us, before) -
                  samples.begin());
  }

  bool Next(StoredSample& sample) override {
    if (samples_ == nullptr || (backward_ ? position_ == 0 : position_ == samples_->size()) ||
        (left_ < 0)) {
      End();
      return false;
    }
    const MemoryArchive::Data::Sample& next = (*samples_)[backward_ ? --position_ : position_++];
    sample.utc_us = next.utc_us;
    sample.value = next.value;
    sample.quality = next.quality;
    // A limit of n: the n-th sample is the last.
    if (left_ > 0 && --left_ == 0) left_ = -1;
    return true;
  }

  void End() noexcept override { samples_ = nullptr; }

 private:
  MemoryData data_;
  std::shared_ptr<void> source_;
  const std::vector<MemoryArchive::Data::Sample>* samples_;
  bool backward_;
  std::int64_t left_;  // rows the limit leaves; 0: no limit; -1: none left
  std::size_t position_ = 0;
};

class MemorySource final : public SampleSource, public std::enable_shared_from_this<MemorySource> {
 public:
  MemorySource(MemoryData data, Env& env) : data_(std::move(data)), dst_cache_(env) {}

  std::string_view name() const override { return "memory archive"; }
  DstCache& dst_cache() override { return dst_cache_; }

  TagSamples Read(std::string_view tag_name, const SampleRequest& request,
                  const SampleRequest* /*next*/) override {
    TagSamples samples;
    samples.presence = TagPresence::kNotHeld;
    for (const MemoryArchive::Data::Tag& tag : data_->tags) {
      if (!EqualsIgnoringAsciiCase(tag.name, tag_name)) continue;
      samples.presence = TagPresence::kHeld;
      samples.type = tag.type;
      samples.name = tag.name;
      samples.cursor =
          std::make_unique<MemoryCursor>(data_, shared_from_this(), tag.samples, request);
      break;
    }
    return samples;
  }

 private:
  MemoryData data_;
  DstCache dst_cache_;
};

class MemorySession final : public ProviderSession {
 public:
  explicit MemorySession(std::shared_ptr<MemorySource> source) : source_(std::move(source)) {}

  std::unique_ptr<Recordset> Execute(std::string_view query) override {
    if (source_ == nullptr) throw Error("the memory archive session is closed");
    return RunSamplePass(*source_, ParseRawDataQuery(query));
  }
  void Close() override { source_.reset(); }

 private:
  std::shared_ptr<MemorySource> source_;
};

}  // namespace

MemoryArchive::MemoryArchive() : data_(std::make_shared<Data>()) {}
MemoryArchive::~MemoryArchive() = default;

std::int64_t MemoryArchive::AddTag(std::string_view name, ValueType type) {
  data_->tags.push_back(Data::Tag{std::string(name), type, {}});
  return static_cast<std::int64_t>(data_->tags.size() - 1);
}

void MemoryArchive::AddSample(std::int64_t tag_id, std::int64_t utc_us, const StoredValue& value,
                              const StoredValue& quality) {
  std::vector<Data::Sample>& samples = data_->tags.at(static_cast<std::size_t>(tag_id)).samples;
  const auto at = std::find_if(samples.begin(), samples.end(),
                               [utc_us](const Data::Sample& s) { return s.utc_us > utc_us; });
  samples.insert(at, Data::Sample{utc_us, data_->Keep(value), data_->Keep(quality)});
}

ProviderOpener MemoryArchive::Opener(Env& env) {
  return [data = data_, &env](const ConnectionTarget&) -> std::unique_ptr<ProviderSession> {
    return std::make_unique<MemorySession>(std::make_shared<MemorySource>(data, env));
  };
}

}  // namespace quorvel
