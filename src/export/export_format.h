#pragma once

#include <string_view>

namespace quorvel {

// The export file's format, written by export/ (ExportFile, value_text) and
// read back by quorvel-archive's importer (tools/archive/import/). Both take
// their literals from here, so they cannot drift apart.
//
// A file is named yyyyMMdd_HHmmss_TAG.csv (ExportFileName) and written under
// that name plus ".part" until it is whole. It is the header line, then one
// line per sample, every line ended by CR LF:
//
//   tagName, TimeStamp, Value, Quality
//   "TAG","yyyy-MM-dd HH:mm:ss",VALUE,QUALITY
//
// TAG is the tag's name exactly as the archive holds it (quotes and commas
// included, nothing escaped); the time stamp is the shown (local) time and
// always has that fixed form, which is how a reader finds the end of the
// name. VALUE and QUALITY are each one of: nothing (no value), a number with
// a period as decimal separator, text in double quotes (as stored, nothing
// escaped), #TRUE#, #FALSE#, #NULL#, #ERROR n#, or a date-time between
// number signs (#yyyy-mm-dd hh:mm:ss#, #yyyy-mm-dd# at midnight, #hh:mm:ss#
// on the day a time without date stands for).

inline constexpr std::string_view kExportSuffix = ".csv";
inline constexpr std::string_view kExportPartSuffix = ".part";

// The header's names as written, without the line end.
inline constexpr std::string_view kExportHeaderNames = "tagName, TimeStamp, Value, Quality";
inline constexpr std::string_view kExportLineEnd = "\r\n";
inline constexpr std::string_view kExportHeaderLine = "tagName, TimeStamp, Value, Quality\r\n";
static_assert(kExportHeaderLine.substr(0, kExportHeaderNames.size()) == kExportHeaderNames &&
              kExportHeaderLine.substr(kExportHeaderNames.size()) == kExportLineEnd);

// The #...# literals of a value or quality, without their number signs.
inline constexpr std::string_view kExportTrue = "TRUE";
inline constexpr std::string_view kExportFalse = "FALSE";
inline constexpr std::string_view kExportNull = "NULL";
inline constexpr std::string_view kExportErrorPrefix = "ERROR ";

}  // namespace quorvel
