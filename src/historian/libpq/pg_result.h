#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

typedef struct pg_result PGresult;

namespace quorvel::postgres {

// One result. Accessors REQUIRE a row and column in range; the binary ones
// REQUIRE the column to be in binary form and of that size.
class PgResult {
 public:
  PgResult() = default;
  explicit PgResult(PGresult* result) : result_(result) {}
  PGresult* get() const { return result_.get(); }
  explicit operator bool() const { return result_ != nullptr; }

  int rows() const;
  int columns() const;
  bool IsNull(int row, int column) const;
  // The value's bytes (text or binary form), valid as long as the result.
  std::string_view Bytes(int row, int column) const;
  std::int16_t Int16(int row, int column) const;
  std::int32_t Int32(int row, int column) const;
  std::int64_t Int64(int row, int column) const;
  double Float8(int row, int column) const;

 private:
  struct Clear {
    void operator()(PGresult* result) const;
  };
  std::unique_ptr<PGresult, Clear> result_;
};

// The reason of a failed result: the server's primary message and, when
// it gave them, its detail and hint, on one line.
std::string ResultReason(const PGresult* result);
// The SQLSTATE of a failed result ("" when there is none).
std::string ResultSqlState(const PGresult* result);

}  // namespace quorvel::postgres
