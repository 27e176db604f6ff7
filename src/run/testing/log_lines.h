#pragma once

#include <string>
#include <vector>

namespace quorvel::test_support {

// Reading run logs in tests: lines are checked for their layout and reduced
// to what does not depend on the clock, so a test compares whole lines and
// finds them by their text, never by column offsets.

// The lines of a text split at CR LF. A line holding a bare LF is marked
// "<bare LF>", an unterminated last line "<unterminated>".
std::vector<std::string> SplitLines(const std::string& text);

// The lines of a program's standard output (the check's report), which ends
// them with LF; a last line without one is marked "<unterminated>".
std::vector<std::string> SplitOutputLines(const std::string& text);

// Whether the seconds of a statistics line ("... values read in  0.25
// seconds") and of the summary line ("... rows in  1.5  seconds;
// connections: 4") are kept or replaced by "<s>".
enum class Durations { kKept, kMasked };

// A log line as "LEVEL | message" after checking that the level, the
// date-time (yyyy-mm-dd or yyyy-mm-dd hh:mm:ss, as the C locale writes it)
// and the message each start in their print zone; "ERROR (no time) |
// message" for an error line without date-time; "<malformed> LINE" for
// anything else.
std::string StripLogLine(const std::string& line, Durations durations = Durations::kMasked);
// Every line of a log's text, stripped.
std::vector<std::string> StripLogText(const std::string& text,
                                      Durations durations = Durations::kMasked);
// Every line of the log file at `path`, stripped.
std::vector<std::string> StrippedLog(const std::string& path,
                                     Durations durations = Durations::kMasked);

}  // namespace quorvel::test_support
