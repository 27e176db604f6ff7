#pragma once

// The file archive as a backend of both programs: every Data Source that no
// scheme claims is the path of an archive file, read and written here.

#include "src/historian/backend/backend.h"

namespace quorvel {

Backend FileArchiveBackend();

}  // namespace quorvel
