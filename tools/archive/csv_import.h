#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/error.h"
#include "tools/archive/archive_store.h"

namespace quorvel {

// Thrown when an import file is refused for what it holds (a bad line, an
// unknown tag, a sample stored already). Its description names the file
// and, where there is one, the line: "data.csv:17: ...". The archive is
// left as it was before the file.
class ImportRejected : public Error {
 public:
  using Error::Error;
};

struct ImportOptions {
  // Replace samples stored at the same tag and time instead of refusing
  // the file.
  bool replace = false;
  // Export files hold shown times: shown = UTC - bias (minutes).
  int bias_minutes = 0;
};

// Called now and then during an import with the bytes of the file read so
// far and the samples stored so far.
using ImportProgress = std::function<void(std::size_t bytes, std::int64_t samples)>;

// Imports the samples of one CSV file, given its name (for messages) and
// content, in one transaction: either every sample line is stored, or
// nothing is and ImportRejected (for the file's content) or Error (for
// the archive, such as a full disk) is thrown. The form is told by the
// header line (see ParseImportHeader); lines may end with CR LF or LF,
// empty lines are skipped, and every tag must exist in the archive.
// Returns the number of samples stored.
std::int64_t ImportCsv(ArchiveStore& archive, std::string_view file_name, std::string_view content,
                       const ImportOptions& options, const ImportProgress& progress);

}  // namespace quorvel
