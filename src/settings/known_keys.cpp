#include "settings/known_keys.h"

#include <array>

#include "text/ini_file.h"

namespace quorvel {
namespace {

constexpr std::array<std::string_view, 3> kGeneral = {"tagXmlFile", "outputDir", "keepLogs"};
constexpr std::array<std::string_view, 12> kHistorian = {
    "server",   "userName",           "passWord",    "numberOfSamples", "samplingMode", "Direction",
    "timezone", "daylightsavingtime", "connections", "connectWait",     "answerWait",   "source"};
constexpr std::array<std::string_view, 1> kTags = {"numberOfTags"};

}  // namespace

std::span<const std::string_view> KnownKeys(std::string_view section) {
  if (IniFile::NamesMatch(section, "General")) return kGeneral;
  if (IniFile::NamesMatch(section, "Historian")) return kHistorian;
  if (IniFile::NamesMatch(section, "Tags")) return kTags;
  return {};
}

}  // namespace quorvel
