#pragma once

#include <cstdint>
#include <string>

namespace quorvel::postgres {

// The big-endian binary forms of the server's integer and float types.
std::int16_t ReadInt16(const char* bytes);
std::int32_t ReadInt32(const char* bytes);
std::int64_t ReadInt64(const char* bytes);
double ReadFloat8(const char* bytes);
void AppendInt16(std::string& out, std::int16_t value);
void AppendInt32(std::string& out, std::int32_t value);
void AppendInt64(std::string& out, std::int64_t value);
void AppendFloat8(std::string& out, double value);

}  // namespace quorvel::postgres
