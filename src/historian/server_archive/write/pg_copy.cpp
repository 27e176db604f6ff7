/*
 * Appends COPY fields to one buffer, each as a four-byte length followed by its value in binary
 * form. The caller starts a row with BeginRow, adds its fields, and calls Finish once after the
 * last row.
 */
#include "src/historian/server_archive/write/pg_copy.h"

#include "src/historian/libpq/binary_form.h"
#include "src/historian/libpq/pg_connection.h"

namespace quorvel {
namespace {

// "PGCOPY\n\377\r\n\0", no flags, no header extension.
constexpr char kHeader[] = {'P',  'G', 'C', 'O', 'P', 'Y', '\n', '\377', '\r', '\n',
                            '\0', 0,   0,   0,   0,   0,   0,    0,      0};

}  // namespace

BinaryCopyData::BinaryCopyData() { data_.assign(kHeader, sizeof kHeader); }

// The count must equal the number of Add calls that follow; the server reads fields by it.
void BinaryCopyData::BeginRow(int fields) {
  postgres::AppendInt16(data_, static_cast<std::int16_t>(fields));
}

// Length -1 means NULL, while an empty value has length 0.
void BinaryCopyData::AddNull() { postgres::AppendInt32(data_, -1); }

void BinaryCopyData::AddInt32(std::int32_t value) {
  postgres::AppendInt32(data_, 4);
  postgres::AppendInt32(data_, value);
}

void BinaryCopyData::AddInt64(std::int64_t value) {
  postgres::AppendInt32(data_, 8);
  postgres::AppendInt64(data_, value);
}

void BinaryCopyData::AddFloat64(double value) {
  postgres::AppendInt32(data_, 8);
  postgres::AppendFloat8(data_, value);
}

void BinaryCopyData::AddBytes(std::string_view bytes) {
  postgres::AppendInt32(data_, static_cast<std::int32_t>(bytes.size()));
  data_.append(bytes);
}

void BinaryCopyData::Finish() { postgres::AppendInt16(data_, -1); }

}  // namespace quorvel
