/*
 * Prepares the two window statements on a connection and sends one of them with binary parameters.
 * PrepareWindowStatements has to run on a connection before SendWindow uses it, since prepared
 * statements belong to their connection.
 */
#include "src/historian/server_archive/window_statements.h"

#include <string>

#include "src/historian/libpq/binary_form.h"
#include "src/historian/server_archive/server_schema.h"

namespace quorvel::postgres {
namespace {

constexpr char kForwardStatement[] = "quorvel_forward";
constexpr char kBackwardStatement[] = "quorvel_backward";
// In the order $1 to $4; the widths must match the bytes SendWindow appends.
constexpr unsigned kSampleTypes[] = {kInt4Oid, kInt8Oid, kInt8Oid, kInt8Oid};

// The window of one tag, in time order, with an optional row limit ($4
// NULL: none).
std::string SampleSql(bool backward) {
  // BETWEEN includes both ends, so a sample exactly at last_us is returned.
  return "SELECT " + std::string(kSampleColumns) +
         " FROM quorvel.sample WHERE tag_id = $1 AND time_us BETWEEN $2 AND $3 ORDER BY time_us " +
         (backward ? "DESC" : "ASC") + " LIMIT $4";
}

}  // namespace

// Sort direction cannot be a parameter, hence two statements.
void PrepareWindowStatements(PgConnection& connection) {
  connection.Prepare(kForwardStatement, SampleSql(false), kSampleTypes);
  connection.Prepare(kBackwardStatement, SampleSql(true), kSampleTypes);
}

void SendWindow(ServerLink& link, std::int32_t tag_id, const SampleRequest& request) {
  std::string tag;
  AppendInt32(tag, tag_id);
  std::string first;
  AppendInt64(first, request.range.first_us);
  std::string last;
  AppendInt64(last, request.range.last_us);
  std::string limit;
  // A limit of 0 means none and goes as NULL; sent as a number, LIMIT 0 would return no rows.
  if (request.limit != 0) AppendInt64(limit, request.limit);
  const Param params[] = {Param::Binary(tag), Param::Binary(first), Param::Binary(last),
                          limit.empty() ? Param::Null() : Param::Binary(limit)};
  link.Send(request.direction == Direction::kBackward ? kBackwardStatement : kForwardStatement,
            params);
}

}  // namespace quorvel::postgres
