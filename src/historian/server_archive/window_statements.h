#pragma once

#include <cstdint>

#include "src/historian/backend/sample_source.h"
#include "src/historian/libpq/pg_connection.h"
#include "src/historian/libpq/server_link.h"

namespace quorvel::postgres {

// The window statements: one prepared statement per direction, reading the
// samples of one tag in a UTC range in time order, with the request's row
// limit when it has one. Their parameters are numbers only, sent in binary
// form. Every connection of a session prepares them once.
void PrepareWindowStatements(PgConnection& connection);

// Sends the window statement of `request` for the tag `tag_id` on `link`,
// behind those in flight.
void SendWindow(ServerLink& link, std::int32_t tag_id, const SampleRequest& request);

}  // namespace quorvel::postgres
