#pragma once

#include <memory>

#include "src/historian/backend/sample_source.h"
#include "src/historian/libpq/server_link.h"

namespace quorvel::postgres {

class ServerArchive;

// The rows of the window statement sent on `link`, streamed one at a time
// as the pass asks for them. `server_limited`: the statement carries a row
// limit, so that a pass left early takes the few rows left instead of
// cancelling them. Marks the link busy until the cursor ends; keeps
// `archive` alive as long as it lives.
std::unique_ptr<SampleCursor> MakeWindowCursor(std::shared_ptr<ServerArchive> archive,
                                               std::shared_ptr<ServerLink> link,
                                               bool server_limited);

}  // namespace quorvel::postgres
