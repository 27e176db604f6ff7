#include "src/settings/run_settings.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel {
namespace {

TEST(ReadRunSettingsTest, EmptyFileGivesTheDefaults) {
  const RunSettings s = ReadRunSettings(IniFile(""), "/work");
  EXPECT_EQ(s.tag_xml_file, "");
  EXPECT_EQ(s.output_dir, "/work");
  EXPECT_EQ(s.server, "");
  EXPECT_EQ(s.user_name, "");
  EXPECT_EQ(s.pass_word, "");
  EXPECT_EQ(s.number_of_samples, "100000");
  EXPECT_EQ(s.sampling_mode, "RawBynumber");
  EXPECT_EQ(s.direction, "Backward");
  EXPECT_EQ(s.timezone, "0");
  EXPECT_EQ(s.daylight_saving_time, "false");
  EXPECT_EQ(s.connections, "1");
  EXPECT_EQ(s.answer_wait, "3600");
}

TEST(ReadRunSettingsTest, EveryKeyInItsSection) {
  const IniFile file(
      "[General]\r\n"
      "tagXmlFile = tags.xml\r\n"
      "OUTPUTDIR = \"/data/export \"\r\n"
      "[Historian]\r\n"
      "server=archive.db\r\n"
      "userName=operator\r\n"
      "passWord=se;cret\r\n"
      "numberOfSamples=abc\r\n"
      "samplingMode=RawByTime\r\n"
      "direction=Forward\r\n"
      "timezone=-60\r\n"
      "DaylightSavingTime=true\r\n"
      "Connections= 4 \r\n"
      "ANSWERWAIT=60\r\n"
      // Keys in the wrong section are not seen.
      "outputDir=/wrong\r\n");
  const RunSettings s = ReadRunSettings(file, "/work");
  EXPECT_EQ(s.tag_xml_file, "tags.xml");
  EXPECT_EQ(s.output_dir, "/data/export ");
  EXPECT_EQ(s.server, "archive.db");
  EXPECT_EQ(s.user_name, "operator");
  EXPECT_EQ(s.pass_word, "se;cret");
  EXPECT_EQ(s.number_of_samples, "abc");
  EXPECT_EQ(s.sampling_mode, "RawByTime");
  EXPECT_EQ(s.direction, "Forward");
  EXPECT_EQ(s.timezone, "-60");
  EXPECT_EQ(s.daylight_saving_time, "true");
  EXPECT_EQ(s.connections, "4");
  EXPECT_EQ(s.answer_wait, "60");
}

TEST(ReadRunSettingsTest, EmptyValuesGiveTheDefaults) {
  const IniFile file("[General]\r\noutputDir=\r\n[Historian]\r\nnumberOfSamples=\r\n");
  const RunSettings s = ReadRunSettings(file, "/work");
  EXPECT_EQ(s.output_dir, "/work");
  EXPECT_EQ(s.number_of_samples, "100000");
}

TEST(ReadRunSettingsTest, ALongCurrentDirectoryIsNotCut) {
  const std::string directory = "/" + std::string(400, 'd');
  EXPECT_EQ(ReadRunSettings(IniFile(""), directory).output_dir, directory);
}

TEST(RunSettingsTest, WipeClearsOnlyThePassword) {
  RunSettings s = ReadRunSettings(IniFile("[Historian]\r\nuserName=u\r\npassWord=pw\r\n"), "/w");
  s.Wipe();
  EXPECT_EQ(s.pass_word, "");
  EXPECT_EQ(s.user_name, "u");
  s.Wipe();
  EXPECT_EQ(s.pass_word, "");
}

TEST(RunSettingsTest, CopyAndMoveCarryEveryField) {
  RunSettings s = ReadRunSettings(IniFile("[Historian]\r\nserver=a\r\npassWord=pw\r\n"), "/w");
  RunSettings copy;
  copy = s;
  EXPECT_EQ(copy.pass_word, "pw");
  EXPECT_EQ(copy.server, "a");
  RunSettings moved;
  moved = std::move(copy);
  EXPECT_EQ(moved.pass_word, "pw");
  EXPECT_EQ(moved.output_dir, "/w");
  EXPECT_EQ(s.pass_word, "pw");
}

}  // namespace
}  // namespace quorvel
