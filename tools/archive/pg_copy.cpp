#include "tools/archive/pg_copy.h"

#include <bit>
#include <limits>

namespace quorvel {
namespace {

// "PGCOPY\n\377\r\n\0", no flags, no header extension.
constexpr char kHeader[] = {'P',  'G', 'C', 'O', 'P', 'Y', '\n', '\377', '\r', '\n',
                            '\0', 0,   0,   0,   0,   0,   0,    0,      0};

}  // namespace

BinaryCopyData::BinaryCopyData() { data_.assign(kHeader, sizeof kHeader); }

void BinaryCopyData::Put16(std::uint16_t value) {
  const char bytes[2] = {static_cast<char>(value >> 8), static_cast<char>(value)};
  data_.append(bytes, 2);
}

void BinaryCopyData::Put32(std::uint32_t value) {
  const char bytes[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                         static_cast<char>(value >> 8), static_cast<char>(value)};
  data_.append(bytes, 4);
}

void BinaryCopyData::Put64(std::uint64_t value) {
  Put32(static_cast<std::uint32_t>(value >> 32));
  Put32(static_cast<std::uint32_t>(value));
}

void BinaryCopyData::BeginRow(int fields) { Put16(static_cast<std::uint16_t>(fields)); }

void BinaryCopyData::AddNull() { Put32(0xffffffffU); }

void BinaryCopyData::AddInt32(std::int32_t value) {
  Put32(4);
  Put32(static_cast<std::uint32_t>(value));
}

void BinaryCopyData::AddInt64(std::int64_t value) {
  Put32(8);
  Put64(static_cast<std::uint64_t>(value));
}

void BinaryCopyData::AddFloat64(double value) {
  Put32(8);
  Put64(std::bit_cast<std::uint64_t>(value));
}

void BinaryCopyData::AddBytes(std::string_view bytes) {
  Put32(static_cast<std::uint32_t>(bytes.size()));
  data_.append(bytes);
}

void BinaryCopyData::Finish() { Put16(0xffff); }

}  // namespace quorvel
