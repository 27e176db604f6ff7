#pragma once

// The historian backends of this build, one registration each
// (historian/backend/backend.h): both programs take their readers,
// writers, advice and "not in this build" refusals from this table alone.

#include "src/historian/backend/backend.h"

namespace quorvel {

BackendTable BackendsOfThisBuild();

}  // namespace quorvel
