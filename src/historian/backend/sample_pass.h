#pragma once

#include <memory>

#include "src/historian/backend/sample_source.h"
#include "src/historian/raw_data_query.h"
#include "src/historian/recordset.h"

namespace quorvel {

// Answers a parsed query from a backend's stored samples (historian/
// sample_source.h), the same way for every archive: the samples of the
// query's tag whose shown time lies in the window, ends included; Backward
// gives the newest first and stops after the newest EffectiveLimit() rows,
// Forward the oldest first. With daylight saving the UTC range asked for
// is an hour wider than the window, the rows outside the window are
// dropped here, and the limit counts the rows delivered. A window that ends
// before it starts gives no rows without asking the backend (whether the
// archive holds the tag is then unknown). Rows are read as the caller moves
// through them, never collected. `next`, when given, is the query the
// caller will run after this one: when it reads the same tag the backend is
// told its request. Throws Error when the backend does.
std::unique_ptr<Recordset> RunSamplePass(SampleSource& source, const RawDataQuery& query,
                                         const RawDataQuery* next = nullptr);

}  // namespace quorvel
