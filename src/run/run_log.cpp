#include "src/run/run_log.h"

#include "src/text/printable.h"

namespace quorvel {
namespace {

constexpr std::size_t kPrintZoneWidth = 14;

std::string_view LevelWord(LogLevel level) {
  switch (level) {
    case LogLevel::kDebug:
      return "DEBUG";
    case LogLevel::kWarn:
      return "WARN";
    case LogLevel::kError:
      return "ERROR";
  }
  return "ERROR";
}

std::size_t ColumnsUsed(std::string_view line) {
  std::size_t columns = 0;
  for (const char c : line) {
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so é (C3 A9) counts as one
    // column.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++columns;
  }
  return columns;
}

}  // namespace

void MoveToNextPrintZone(std::string& line) {
  const std::size_t used = ColumnsUsed(line);
  // The next item starts at the first column 1 + 14k after the last one used.
  const std::size_t zone_start = (used + kPrintZoneWidth - 1) / kPrintZoneWidth * kPrintZoneWidth;
  // 15 used columns give 28 / 14 * 14 = 28, so 13 blanks; 0 or 14 used columns already sit on a
  // boundary and get none.
  line.append(zone_start - used, ' ');
}

std::unique_ptr<RunLog> RunLog::Create(Env& env, const std::string& path, FileTextEncoder encoder) {
  return std::unique_ptr<RunLog>(
      new RunLog(env, env.CreateFile(path, CreateMode::kTruncate), false, encoder));
}

std::unique_ptr<RunLog> RunLog::CreateCheckReport(Env& env, std::unique_ptr<WritableFile> out,
                                                  FileTextEncoder encoder) {
  return std::unique_ptr<RunLog>(new RunLog(env, std::move(out), true, encoder));
}

RunLog::RunLog(Env& env, std::unique_ptr<WritableFile> file, bool check, FileTextEncoder encoder)
    : env_(env), file_(std::move(file)), check_(check), encoder_(encoder) {}

void RunLog::Put(std::string_view text) {
  file_->Append(encoder_.ForLog(text));
  file_->Flush();
}

RunLog::~RunLog() {
  try {
    Close();
  } catch (...) {
    // A close that fails here has no one left to report to.
  }
}

void RunLog::Write(LogLevel level, std::string_view message) { WriteLine(level, true, message); }

void RunLog::WriteWithoutTime(LogLevel level, std::string_view message) {
  WriteLine(level, false, message);
}

void RunLog::WriteLine(LogLevel level, bool with_time, std::string_view given) {
  if (level == LogLevel::kError) wrote_error_ = true;
  // Every message reaches the log or the report here: outside text in it
  // (a tag name, a file's content, a driver's words) never splits a line.
  const std::string message = PrintableText(given);
  if (check_) {
    WriteReportLine(level, message);
    return;
  }
  std::string line(LevelWord(level));
  MoveToNextPrintZone(line);
  if (with_time) {
    line += env_.FormatLocaleDateTime(env_.LocalNow());
    MoveToNextPrintZone(line);
  }
  line += message;
  line += "\r\n";
  Put(line);
}

void RunLog::WriteReportLine(LogLevel level, std::string_view message) {
  std::string line;
  switch (level) {
    case LogLevel::kDebug:
      line = message;
      break;
    case LogLevel::kWarn:
      // A warning said once is enough for a reader to act on.
      if (!warnings_.emplace(message).second) return;
      line = "warning: " + std::string(message);
      break;
    case LogLevel::kError:
      problems_.emplace_back(message);
      ++problem_count_;
      return;
  }
  line += "\n";
  Put(line);
}

void RunLog::FinishCheck() {
  std::string text;
  for (const std::string& problem : problems_) text += "problem: " + problem + "\n";
  if (problems_.empty() && warnings_.empty()) {
    text += "check: tonight's run would start cleanly\n";
  } else if (problems_.empty()) {
    // As the problems' count, "warnings" for one as well.
    text += "check: tonight's run would start cleanly, with " + std::to_string(warnings_.size()) +
            " warnings\n";
  } else {
    // The verdict's text is fixed, "problems" for one as well.
    text += "check: tonight's run would fail: " + std::to_string(problem_count_) + " problems\n";
  }
  Put(text);
}

void RunLog::ProblemDetail(std::string_view message) {
  if (check_) problems_.emplace_back(message);
}

void RunLog::Close() {
  if (closed_) return;
  // Set first, so that after a throwing close the destructor does not close the file again.
  closed_ = true;
  file_->Close();
}

}  // namespace quorvel
