/*
 * Checks the built COPY data byte for byte, once as a complete stream and once for what follows a
 * Clear.
 */
#include "src/historian/server_archive/write/pg_copy.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (const int v : values) bytes += static_cast<char>(v);
  return bytes;
}

TEST(BinaryCopyDataTest, WritesTheHeaderRowsAndTrailerInNetworkOrder) {
  BinaryCopyData copy;
  copy.BeginRow(5);
  // Negative numbers and bytes that all differ show a wrong sign or byte order; -0.0 has only its
  // sign bit set, which a detour through a comparison or text could lose.
  copy.AddInt32(-2);
  copy.AddInt64(0x0102030405060708);
  copy.AddFloat64(-0.0);
  copy.AddNull();
  // The explicit length keeps the zero byte inside the value.
  copy.AddBytes(std::string("a\0b", 3));
  copy.Finish();
  EXPECT_EQ(copy.data(), std::string("PGCOPY\n\377\r\n\0", 11) + Bytes({0, 0, 0, 0, 0, 0, 0, 0}) +
                             Bytes({0, 5}) + Bytes({0, 0, 0, 4, 0xff, 0xff, 0xff, 0xfe}) +
                             Bytes({0, 0, 0, 8, 1, 2, 3, 4, 5, 6, 7, 8}) +
                             Bytes({0, 0, 0, 8, 0x80, 0, 0, 0, 0, 0, 0, 0}) +
                             Bytes({0xff, 0xff, 0xff, 0xff}) + Bytes({0, 0, 0, 3, 'a', 0, 'b'}) +
                             Bytes({0xff, 0xff}));
}

TEST(BinaryCopyDataTest, TheHeaderIsNotRepeatedAfterClear) {
  BinaryCopyData copy;
  copy.Clear();
  copy.BeginRow(1);
  copy.AddNull();
  EXPECT_EQ(copy.data(), Bytes({0, 1, 0xff, 0xff, 0xff, 0xff}));
}

}  // namespace
}  // namespace quorvel
