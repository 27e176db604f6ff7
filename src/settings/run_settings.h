#pragma once

#include <string>
#include <string_view>

#include "src/text/ini_file.h"

namespace quorvel {

// The values of the General and Historian sections, each as text, taken as
// read without further checks (CheckConnectionNumbers checks the numbers). The password is wiped
// from memory by Wipe() and on destruction.
struct RunSettings {
  RunSettings() = default;
  ~RunSettings();
  RunSettings(const RunSettings&) = default;
  RunSettings(RunSettings&&) noexcept = default;
  RunSettings& operator=(const RunSettings& other);
  RunSettings& operator=(RunSettings&& other) noexcept;

  // Overwrites the password's bytes and leaves it empty; the other fields
  // stay. Safe to call more than once.
  void Wipe() noexcept;

  std::string tag_xml_file;          // General/tagXmlFile
  std::string output_dir;            // General/outputDir, default the current directory
  std::string file_encoding;         // General/fileEncoding
  std::string server;                // Historian/server
  bool server_cut = false;           // server was longer than a value can be, and cut
  std::string user_name;             // Historian/userName
  std::string pass_word;             // Historian/passWord
  bool pass_word_cut = false;        // passWord was longer than a value can be, and cut
  std::string number_of_samples;     // Historian/numberOfSamples
  std::string sampling_mode;         // Historian/samplingMode
  std::string direction;             // Historian/Direction
  std::string timezone;              // Historian/timezone
  std::string daylight_saving_time;  // Historian/daylightsavingtime
  std::string connections;           // Historian/connections
  std::string connect_wait;          // Historian/connectWait
  std::string answer_wait;           // Historian/answerWait
  std::string source;                // Historian/source
};

// Reads the settings in the order tagXmlFile, server, userName, passWord,
// numberOfSamples, samplingMode, Direction, timezone, daylightsavingtime,
// outputDir, fileEncoding, connections, connectWait, answerWait, source. A missing or empty value
// gives the default of its row of the settings table (setting_table.h); for outputDir that is
// `current_directory`, whole (it is not cut to the length limit of values, since a cut directory
// would name a different place).
RunSettings ReadRunSettings(const IniFile& file, std::string_view current_directory);

}  // namespace quorvel
