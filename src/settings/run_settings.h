#pragma once

#include <string>
#include <string_view>

#include "text/ini_file.h"

namespace quorvel {

// The values of the General and Historian sections, each as text, taken as
// read without further checks. The password is wiped from memory by Wipe()
// and on destruction.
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

  std::string tag_xml_file;          // General/tagXmlFile, default empty
  std::string output_dir;            // General/outputDir, default the current directory
  std::string server;                // Historian/server, default empty
  bool server_cut = false;           // server was longer than a value can be, and cut
  std::string user_name;             // Historian/userName, default empty
  std::string pass_word;             // Historian/passWord, default empty
  bool pass_word_cut = false;        // passWord was longer than a value can be, and cut
  std::string number_of_samples;     // Historian/numberOfSamples, default "100000"
  std::string sampling_mode;         // Historian/samplingMode, default "RawBynumber"
  std::string direction;             // Historian/Direction, default "Backward"
  std::string timezone;              // Historian/timezone, default "0"
  std::string daylight_saving_time;  // Historian/daylightsavingtime, default "false"
  std::string connections;           // Historian/connections, default "1"
  std::string connect_wait;          // Historian/connectWait, default "120"
  std::string answer_wait;           // Historian/answerWait, default "3600"
  std::string source;                // Historian/source, default empty
};

// Reads the settings in the order tagXmlFile, server, userName, passWord,
// numberOfSamples, samplingMode, Direction, timezone, daylightsavingtime,
// outputDir, connections, connectWait, answerWait, source. A missing or empty value gives the
// default listed above; for outputDir that is `current_directory`, whole (it is not cut to the
// length limit of values, since a cut directory would name a different place).
RunSettings ReadRunSettings(const IniFile& file, std::string_view current_directory);

}  // namespace quorvel
