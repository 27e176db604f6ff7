#pragma once

#include "src/historian/provider.h"
#include "src/platform/env.h"

namespace quorvel {

// How long Open and queries wait for a program that is writing to the
// archive to release its lock before they give up.
inline constexpr int kArchiveBusyTimeoutMs = 10'000;

struct ArchiveOptions {
  int busy_timeout_ms = kArchiveBusyTimeoutMs;
};

// An opener of the embedded archive: Data Source is the path of an archive
// file, which is opened read-only and never created.
//
// Open fails with an Error naming the file when it is missing ("archive
// file not found: PATH"), cannot be read, is not an archive (not a SQLite
// database, no archive format version, or without the archive's tables),
// has a newer format version, is damaged, or stays locked by a writer for
// longer than the busy timeout. When the archive has login rows, User Id
// must name one of them (without regard to case) and Password must match
// it; otherwise Open fails with "login refused for user 'NAME' (archive
// PATH)", the same text for an unknown user and a wrong password, and never
// the password. An archive without login rows is open to anyone who can read
// the file.
//
// Queries are those of ParseRawDataQuery (historian/raw_data_query.h),
// answered from the archive's samples in shown time; daylight saving follows
// env.IsDaylightSavingTime. `env` must outlive the opener and every session
// and recordset it makes.
ProviderOpener MakeArchiveOpener(Env& env, ArchiveOptions options = {});

}  // namespace quorvel
