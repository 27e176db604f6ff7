#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "src/platform/env.h"
#include "src/text/file_text.h"

namespace quorvel {

enum class LogLevel { kDebug, kWarn, kError };

// The run's log: one file, created (or emptied) at the start of the run and
// written line by line; every line is handed to the system as soon as it is
// written, so a run that is killed leaves its log up to the last event.
//
// Layout of a line: the level word, then the current date-time, each moving
// the next item to the start of the next print zone (zones of 14 columns),
// then the message, then CR LF.
//
// A dry run (--check) writes the same events to standard output as its
// report instead: a DEBUG line as its message alone, a WARN line as
// "warning: MESSAGE" (a message already warned of is not written again); an
// ERROR line is a problem, kept for the end, where FinishCheck writes every
// problem as "problem: MESSAGE" and the verdict.
class RunLog {
 public:
  // Creates the log file at `path`, its lines written by `encoder`
  // (fileEncoding; a character the code page cannot hold is shown escaped,
  // see FileTextEncoder::ForLog). Throws Error when it cannot be created.
  static std::unique_ptr<RunLog> Create(Env& env, const std::string& path,
                                        FileTextEncoder encoder = {});
  // The report of a dry run on `out` (standard output), written as the log.
  static std::unique_ptr<RunLog> CreateCheckReport(Env& env, std::unique_ptr<WritableFile> out,
                                                   FileTextEncoder encoder = {});
  ~RunLog();
  RunLog(const RunLog&) = delete;
  RunLog& operator=(const RunLog&) = delete;

  // Writes one line with the current date-time, the message's control
  // characters shown escaped (text/printable.h). Throws Error when the
  // write fails.
  void Write(LogLevel level, std::string_view message);
  // Writes one line of the level word and the message only.
  void WriteWithoutTime(LogLevel level, std::string_view message);
  void Debug(std::string_view message) { Write(LogLevel::kDebug, message); }
  void Warn(std::string_view message) { Write(LogLevel::kWarn, message); }
  void Error(std::string_view message) { Write(LogLevel::kError, message); }
  // Of a dry run's report: one more "problem: MESSAGE" line that belongs to
  // the problem before it (what it looked at), and so does not count as a
  // problem of its own. REQUIRES: an ERROR line was written before.
  void ProblemDetail(std::string_view message);
  // Closes the file; a failing close is an error. Idempotent.
  void Close();
  // Of a dry run's report: writes the problems and the last line, "check:
  // tonight's run would start cleanly" (", with N warnings" after it when
  // there were warnings) or "check: tonight's run would fail: N problems".
  // Once; nothing after it but Close.
  void FinishCheck();

  // Whether any ERROR line was written (or attempted).
  bool wrote_error() const { return wrote_error_; }
  // Whether this is a dry run's report.
  bool is_check_report() const { return check_; }

 private:
  RunLog(Env& env, std::unique_ptr<WritableFile> file, bool check, FileTextEncoder encoder);
  // Hands `text` to the file in the log's encoding.
  void Put(std::string_view text);
  void WriteLine(LogLevel level, bool with_time, std::string_view message);
  void WriteReportLine(LogLevel level, std::string_view message);

  Env& env_;
  std::unique_ptr<WritableFile> file_;
  bool check_ = false;
  FileTextEncoder encoder_;
  std::vector<std::string> problems_;            // of a dry run, in order, details included
  std::size_t problem_count_ = 0;                // of them, those that are not details
  std::set<std::string, std::less<>> warnings_;  // of a dry run, each once
  bool wrote_error_ = false;
  bool closed_ = false;
};

// Pads `line` with blanks to the start of the next print zone of 14
// columns. Columns are counted in characters (UTF-8 sequences count once).
void MoveToNextPrintZone(std::string& line);

}  // namespace quorvel
