/*
 * Converts numbers to and from big-endian bytes by shifting, so neither the host's byte order nor
 * the buffer's alignment matters. Signed and floating values pass through the unsigned type of
 * their width. The readers check no length: the caller must supply 2, 4 or 8 bytes.
 */
#include "src/historian/libpq/binary_form.h"

#include <bit>
#include <cstddef>
#include <cstdint>

namespace quorvel::postgres {

namespace {
template <typename Unsigned>
Unsigned ReadBigEndian(const char* bytes) {
  Unsigned value = 0;
  for (std::size_t i = 0; i < sizeof(Unsigned); ++i) {
    // A plain char may be signed; without the cast 0xff would extend to -1 and overwrite the
    // higher bytes.
    value = static_cast<Unsigned>((value << 8) | static_cast<unsigned char>(bytes[i]));
  }
  return value;
}
template <typename Unsigned>
void AppendBigEndian(std::string& out, Unsigned value) {
  // Highest byte first: the 16-bit value 258 is written as 01 02.
  for (std::size_t i = sizeof(Unsigned); i-- > 0;) {
    out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  }
}
}  // namespace

std::int16_t ReadInt16(const char* bytes) {
  // The bytes ff ff read as 65535, which converts to -1.
  return static_cast<std::int16_t>(ReadBigEndian<std::uint16_t>(bytes));
}
std::int32_t ReadInt32(const char* bytes) {
  return static_cast<std::int32_t>(ReadBigEndian<std::uint32_t>(bytes));
}
std::int64_t ReadInt64(const char* bytes) {
  return static_cast<std::int64_t>(ReadBigEndian<std::uint64_t>(bytes));
}
double ReadFloat8(const char* bytes) {
  return std::bit_cast<double>(ReadBigEndian<std::uint64_t>(bytes));
}
void AppendInt16(std::string& out, std::int16_t value) {
  AppendBigEndian(out, static_cast<std::uint16_t>(value));
}
void AppendInt32(std::string& out, std::int32_t value) {
  AppendBigEndian(out, static_cast<std::uint32_t>(value));
}
void AppendInt64(std::string& out, std::int64_t value) {
  AppendBigEndian(out, static_cast<std::uint64_t>(value));
}
void AppendFloat8(std::string& out, double value) {
  AppendBigEndian(out, std::bit_cast<std::uint64_t>(value));
}

}  // namespace quorvel::postgres
