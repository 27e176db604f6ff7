#include "src/settings/file_encoding_setting.h"

#include "src/settings/setting_table.h"
#include "src/text/ascii_case.h"

namespace quorvel {

CheckedFileEncoding CheckFileEncoding(Env& env, std::string_view value) {
  const bool has_ansi = env.AnsiCodePage().has_value();
  if (value.empty()) {
    return {FileTextEncoder(env, has_ansi ? FileEncoding::kAnsi : FileEncoding::kUtf8), ""};
  }
  if (EqualsIgnoringAsciiCase(value, "utf-8"))
    return {FileTextEncoder(env, FileEncoding::kUtf8), ""};
  const std::string name(setting::kFileEncoding.name);
  if (EqualsIgnoringAsciiCase(value, "ansi")) {
    if (has_ansi) return {FileTextEncoder(env, FileEncoding::kAnsi), ""};
    return {std::nullopt, name +
                              "=ansi names Windows' ANSI code page, which this system does not "
                              "have: its files are UTF-8; write " +
                              name + "=utf-8 or leave the key out"};
  }
  if (!has_ansi) return {std::nullopt, name + " must be utf-8, not '" + std::string(value) + "'"};
  return {std::nullopt, name + " must be ansi or utf-8, not '" + std::string(value) + "'"};
}

std::string FileEncodingText(const FileTextEncoder& encoder) {
  if (encoder.is_utf8()) return "utf-8";
  return "ansi (code page " + std::to_string(encoder.code_page()) + ")";
}

}  // namespace quorvel
