#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel {

// Builds the data of a binary COPY FROM STDIN (PostgreSQL's PGCOPY format)
// row by row: each field is sent as the server's own binary form, so no
// value is ever turned into text and back. The data starts with the
// format's header; Take hands out what is built so far and keeps building
// after it.
class BinaryCopyData {
 public:
  BinaryCopyData();

  void BeginRow(int fields);
  void AddNull();
  void AddInt32(std::int32_t value);
  void AddInt64(std::int64_t value);
  // The IEEE 754 bits of the value, unchanged.
  void AddFloat64(double value);
  // A bytea (or text) field: the bytes as they are.
  void AddBytes(std::string_view bytes);
  // Appends the end of the data.
  void Finish();

  std::size_t size() const { return data_.size(); }
  const std::string& data() const { return data_; }
  // Forgets what was built (after it was sent); the header is not repeated.
  void Clear() { data_.clear(); }

 private:
  std::string data_;
};

}  // namespace quorvel
