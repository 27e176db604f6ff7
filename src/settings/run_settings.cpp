#include "src/settings/run_settings.h"

#include "src/settings/setting_table.h"
#include "src/text/secure_wipe.h"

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
    file_encoding = std::move(other.file_encoding);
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
  settings.tag_xml_file = ReadSetting(file, setting::kTagXmlFile);
  settings.server = ReadSetting(file, setting::kServer);
  settings.server_cut = SettingIsCut(file, setting::kServer);
  settings.user_name = ReadSetting(file, setting::kUserName);
  // Read into a local first so that the bytes a short string leaves behind
  // when it is moved can be wiped.
  std::string pass_word = ReadSetting(file, setting::kPassWord);
  settings.pass_word = std::move(pass_word);
  SecureWipe(pass_word);
  settings.pass_word_cut = SettingIsCut(file, setting::kPassWord);
  settings.number_of_samples = ReadSetting(file, setting::kNumberOfSamples);
  settings.sampling_mode = ReadSetting(file, setting::kSamplingMode);
  settings.direction = ReadSetting(file, setting::kDirection);
  settings.timezone = ReadSetting(file, setting::kTimezone);
  settings.daylight_saving_time = ReadSetting(file, setting::kDaylightSavingTime);
  settings.output_dir = ReadSetting(file, setting::kOutputDir);
  if (settings.output_dir.empty()) settings.output_dir = current_directory;
  settings.file_encoding = ReadSetting(file, setting::kFileEncoding);
  settings.connections = ReadSetting(file, setting::kConnections);
  settings.connect_wait = ReadSetting(file, setting::kConnectWait);
  settings.answer_wait = ReadSetting(file, setting::kAnswerWait);
  settings.source = ReadSetting(file, setting::kSource);
  return settings;
}

}  // namespace quorvel
