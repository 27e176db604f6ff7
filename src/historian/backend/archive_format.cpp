#include "src/historian/backend/archive_format.h"

#include <cstddef>
#include <iterator>

#include "src/text/ascii_case.h"

namespace quorvel {
namespace {

// In the order of ValueType.
constexpr std::string_view kNames[] = {"float", "double", "int16", "int32",
                                       "int64", "bool",   "text",  "datetime"};
static_assert(std::size(kNames) == std::size(kValueTypes));

}  // namespace

std::optional<std::string> FileFormatVersionProblem(std::int64_t version, ArchiveProgram program,
                                                    std::string_view archive) {
  const std::string shown = std::to_string(version);
  const std::string current = std::to_string(kArchiveFormatVersion);
  if (program == ArchiveProgram::kArchiveTool) {
    if (version == kArchiveFormatVersion) return std::nullopt;
    return std::string(archive) + " has format version " + shown + "; this quorvel-archive " +
           "handles version " + current + " only: use the program that made the file";
  }
  if (version <= 0) {
    return std::string(archive) + " is not a Quorvel archive (format version " + shown + ")";
  }
  if (version > kArchiveFormatVersion) {
    return std::string(archive) + " has archive format version " + shown +
           "; this Quorvel reads version " + current + " \u2014 update Quorvel";
  }
  return std::nullopt;
}

std::string_view ValueTypeName(ValueType type) { return kNames[static_cast<std::size_t>(type)]; }

std::optional<ValueType> ValueTypeFromStoredName(std::string_view name) {
  for (const ValueType type : kValueTypes) {
    if (ValueTypeName(type) == name) return type;
  }
  return std::nullopt;
}

std::optional<ValueType> ValueTypeFromName(std::string_view name) {
  for (const ValueType type : kValueTypes) {
    if (EqualsIgnoringAsciiCase(ValueTypeName(type), name)) return type;
  }
  return std::nullopt;
}

std::string ValueTypeList(std::string_view last_separator) {
  std::string list;
  for (std::size_t i = 0; i < std::size(kNames); ++i) {
    if (i > 0) list += i + 1 == std::size(kNames) ? last_separator : ", ";
    list += kNames[i];
  }
  return list;
}

}  // namespace quorvel
