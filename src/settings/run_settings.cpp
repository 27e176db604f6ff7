#include "settings/run_settings.h"

#include "text/secure_wipe.h"

namespace quorvel {

RunSettings::~RunSettings() { Wipe(); }

RunSettings& RunSettings::operator=(const RunSettings& other) {
  if (this != &other) {
    RunSettings copy(other);
    *this = std::move(copy);
  }
  return *this;
}

RunSettings& RunSettings::operator=(RunSettings&& other) noexcept {
  if (this != &other) {
    // The password being replaced is wiped first; the others are plain
    // moves.
    Wipe();
    tag_xml_file = std::move(other.tag_xml_file);
    output_dir = std::move(other.output_dir);
    server = std::move(other.server);
    server_cut = other.server_cut;
    user_name = std::move(other.user_name);
    pass_word = std::move(other.pass_word);
    pass_word_cut = other.pass_word_cut;
    number_of_samples = std::move(other.number_of_samples);
    sampling_mode = std::move(other.sampling_mode);
    direction = std::move(other.direction);
    timezone = std::move(other.timezone);
    daylight_saving_time = std::move(other.daylight_saving_time);
    connections = std::move(other.connections);
    connect_wait = std::move(other.connect_wait);
    answer_wait = std::move(other.answer_wait);
    source = std::move(other.source);
    other.Wipe();
  }
  return *this;
}

void RunSettings::Wipe() noexcept { SecureWipe(pass_word); }

RunSettings ReadRunSettings(const IniFile& file, std::string_view current_directory) {
  RunSettings settings;
  settings.tag_xml_file = file.ReadIniValue("General", "tagXmlFile", "");
  settings.server = file.ReadIniValue("Historian", "server", "");
  settings.server_cut = file.ValueIsCut("Historian", "server");
  settings.user_name = file.ReadIniValue("Historian", "userName", "");
  // Read into a local first so that the bytes a short string leaves behind
  // when it is moved can be wiped.
  std::string pass_word = file.ReadIniValue("Historian", "passWord", "");
  settings.pass_word = std::move(pass_word);
  SecureWipe(pass_word);
  settings.pass_word_cut = file.ValueIsCut("Historian", "passWord");
  settings.number_of_samples = file.ReadIniValue("Historian", "numberOfSamples", "100000");
  settings.sampling_mode = file.ReadIniValue("Historian", "samplingMode", "RawBynumber");
  settings.direction = file.ReadIniValue("Historian", "Direction", "Backward");
  settings.timezone = file.ReadIniValue("Historian", "timezone", "0");
  settings.daylight_saving_time = file.ReadIniValue("Historian", "daylightsavingtime ", "false");
  settings.output_dir = file.ReadIniValue("General", "outputDir", "");
  if (settings.output_dir.empty()) settings.output_dir = current_directory;
  settings.connections = file.ReadIniValue("Historian", "connections", "1");
  settings.connect_wait = file.ReadIniValue("Historian", "connectWait", "120");
  settings.answer_wait = file.ReadIniValue("Historian", "answerWait", "3600");
  settings.source = file.ReadIniValue("Historian", "source", "");
  return settings;
}

}  // namespace quorvel
