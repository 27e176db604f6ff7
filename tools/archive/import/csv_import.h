#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "src/historian/backend/archive_store.h"
#include "src/platform/env.h"
#include "src/platform/error.h"

namespace quorvel {

// Thrown when an import file is refused for what it holds (bad lines, an
// unknown tag, a sample stored already). Each of its problems names the
// file and, where there is one, the line: "data.csv:17: ..."; the
// description is the problems, one a line. The archive is left as it was
// before the file.
class ImportRejected : public Error {
 public:
  explicit ImportRejected(const std::string& problem)
      : ImportRejected(std::vector<std::string>{problem}) {}
  explicit ImportRejected(std::vector<std::string> problems);
  const std::vector<std::string>& problems() const { return problems_; }

 private:
  std::vector<std::string> problems_;
};

// At most this many bad lines of a file are described; the rest are counted.
inline constexpr std::size_t kMaxListedBadLines = 20;

struct ImportOptions {
  // Replace samples stored at the same tag and time instead of refusing
  // the file.
  bool replace = false;
  // Export files hold shown times, and so do plain times without a zone:
  // shown = UTC - bias (minutes), plus an hour where `daylight_saving` and
  // the host zone has daylight saving time in force. In the hour the clock
  // repeats, the order of an export file's rows tells the two instants
  // apart (see RepeatedHourResolver); a time that nothing tells apart, or
  // that no instant shows, is a bad line.
  int bias_minutes = 0;
  bool daylight_saving = false;
  // Plain files: the field separator, and whether numbers have a decimal
  // comma.
  char delimiter = ',';
  bool decimal_comma = false;
};

// Called now and then during an import with the bytes of the file read so
// far and the samples stored so far.
using ImportProgress = std::function<void(std::size_t bytes, std::int64_t samples)>;

// Imports the samples of one CSV file, given its name (for messages) and
// content, in one transaction (`env` gives the host's time zone): either every sample line is
// stored, or nothing is and ImportRejected (for the file's content) or Error (for the archive, such
// as a full disk) is thrown. The form is told by the header line (see ParseImportHeader); lines may
// end with CR LF or LF, empty lines are skipped, and every tag must exist in the archive. A file
// with bad lines is read to its end, so that ImportRejected describes up to
// kMaxListedBadLines of them (then how many more there are); a tag the
// archive lacks is named once, at its first line. Returns the number of
// samples stored.
std::int64_t ImportCsv(ArchiveStore& archive, Env& env, std::string_view file_name,
                       std::string_view content, const ImportOptions& options,
                       const ImportProgress& progress);

}  // namespace quorvel
