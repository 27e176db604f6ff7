// quorvel-archive and quorvel together: generated data exported, imported
// into a new archive and exported again gives the same rows, also in
// shown time with daylight saving across both of its changes.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <utility>

#include "tests/e2e_support.h"

namespace quorvel::e2e {
namespace {

// Tag name -> value type of an archive, read with the SQLite command line.
std::map<std::string, std::string> TagTypes(const std::string& archive, const std::string& dir) {
  const ProgramResult result = RunProgram(
      {"/usr/bin/sqlite3", "-separator", "|", archive, "SELECT name, value_type FROM tag"}, dir);
  std::map<std::string, std::string> types;
  std::size_t start = 0;
  const std::string& text = result.standard_output;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end - start);
    types[line.substr(0, line.find('|'))] = line.substr(line.find('|') + 1);
    start = end + 1;
  }
  return types;
}

// Exports every tag of `archive` into `directory`/NAME; returns tag -> file content.
std::map<std::string, std::string> ExportAll(const TempDir& dir, const std::string& archive,
                                             const std::vector<std::string>& tags,
                                             const std::string& name) {
  std::string settings = "[General]\r\noutputDir=" + name + "\r\n[Historian]\r\nserver=" + archive +
                         "\r\n[Tags]\r\nnumberOfTags=" + std::to_string(tags.size()) + "\r\n";
  for (std::size_t i = 0; i < tags.size(); ++i) {
    settings += std::to_string(i + 1) + " Tag=" + tags[i] + "\r\n";
  }
  WriteFile(dir / (name + ".ini"), settings);
  const ProgramResult result =
      RunProgram({QUORVEL_BINARY, name + ".ini", "201802140000", "201802160000"}, dir.path());
  EXPECT_EQ(result.exit_status, 0) << ReadFile(dir / "quorvel.log");
  std::map<std::string, std::string> files;
  for (const std::string& file : ListDirectory(dir / name)) {
    files[file.substr(16, file.size() - 16 - 4)] = ReadFile(dir / name + "/" + file);
  }
  return files;
}

TEST(ArchiveRoundTripTest, GeneratedDataSurvivesExportAndImport) {
  TempDir dir;
  ASSERT_EQ(Tool({"create", "first.qva"}, dir.path()).exit_status, 0);
  const ProgramResult generated =
      Tool({"generate", "first.qva", "--tags", "9", "--from", "2018-02-13T00:00:00Z", "--to",
            "2018-02-17T00:00:00Z", "--interval", "30", "--seed", "5"},
           dir.path());
  ASSERT_EQ(generated.exit_status, 0) << generated.standard_error;

  const std::map<std::string, std::string> types = TagTypes("first.qva", dir.path());
  ASSERT_EQ(types.size(), 9u);
  std::vector<std::string> tags;
  for (const auto& [tag, type] : types) tags.push_back(tag);
  const std::map<std::string, std::string> first = ExportAll(dir, "first.qva", tags, "one");
  ASSERT_EQ(first.size(), 9u);

  ASSERT_EQ(Tool({"create", "second.qva"}, dir.path()).exit_status, 0);
  std::vector<std::string> import = {"import", "second.qva"};
  for (const auto& [tag, type] : types) {
    ASSERT_EQ(Tool({"add-tag", "second.qva", tag, type}, dir.path()).exit_status, 0) << tag;
  }
  for (const std::string& file : ListDirectory(dir / "one")) import.push_back("one/" + file);
  const ProgramResult imported = Tool(import, dir.path());
  ASSERT_EQ(imported.exit_status, 0) << imported.standard_error;

  const std::map<std::string, std::string> second = ExportAll(dir, "second.qva", tags, "two");
  ASSERT_EQ(second.size(), first.size());
  for (const auto& [tag, content] : first) {
    EXPECT_TRUE(second.at(tag) == content) << tag << " differs after the round trip";
    EXPECT_GT(content.size(), 1000u) << tag;
  }
}

// The zone of the daylight-saving round trip. An unknown TZ reads as UTC
// without a word, which would make the test pass without testing anything.
constexpr const char* kZone = "TZ=Europe/Berlin";

// Runs a program with kZone as its time zone.
ProgramResult RunInZone(const std::vector<std::string>& argv, const std::string& directory) {
  std::vector<std::string> zoned = {"/usr/bin/env", kZone};
  zoned.insert(zoned.end(), argv.begin(), argv.end());
  return RunProgram(zoned, directory);
}

// The UTC offset the zone gives an instant, as date(1) writes it.
std::string ZoneOffset(const std::string& unix_seconds, const std::string& directory) {
  return RunInZone({"/usr/bin/date", "-d", "@" + unix_seconds, "+%z"}, directory).standard_output;
}

// The parameter is the exports' Direction.
class DaylightSavingRoundTripTest : public ::testing::TestWithParam<std::string> {};

TEST_P(DaylightSavingRoundTripTest, AnExportInShownTimeImportsBackToTheSameInstants) {
  TempDir dir;
  const std::string summer = ZoneOffset("1530403200", dir.path());  // 2018-07-01
  const std::string winter = ZoneOffset("1514764800", dir.path());  // 2018-01-01
  ASSERT_TRUE(summer == "+0200\n" && winter == "+0100\n")
      << kZone << " gives the offsets '" << summer << "' and '" << winter
      << "' instead of +0200 and +0100: the zone data is missing (install the Debian package "
         "tzdata, as scripts/install-deps.sh does)";

  auto archive = [&](const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {QUORVEL_ARCHIVE_BINARY};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const ProgramResult result = RunInZone(argv, dir.path());
    EXPECT_EQ(result.exit_status, 0) << arguments[0] << ": " << result.standard_error;
    return result;
  };
  // Every kind of value but date-times, whose values in the repeated hour
  // nothing could tell apart; a sample a minute across both changes.
  const std::vector<std::string> generate = {
      "--tags",     "8",  "--types", "float,double,int16,int32,int64,bool,text,valve",
      "--interval", "60", "--seed",  "7"};
  archive({"create", "first.qva"});
  for (const auto& [from, to] : {std::pair{"2018-03-23T12:00:00Z", "2018-03-26T12:00:00Z"},
                                 std::pair{"2018-10-26T12:00:00Z", "2018-10-29T12:00:00Z"}}) {
    std::vector<std::string> args = {"generate", "first.qva", "--from", from, "--to", to};
    args.insert(args.end(), generate.begin(), generate.end());
    archive(args);
  }
  const std::map<std::string, std::string> types = TagTypes("first.qva", dir.path());
  ASSERT_EQ(types.size(), 8u);

  // Exports both periods (local days around each change) into `name`;
  // returns period and tag -> file content.
  auto export_all = [&](const std::string& server, const std::string& name) {
    std::map<std::string, std::string> files;
    for (const char* period : {"201803240000 201803260000", "201810270000 201810290000"}) {
      const std::string out = name + "-" + std::string(period, 8);
      std::string settings =
          "[General]\r\noutputDir=" + out + "\r\n[Historian]\r\nserver=" + server +
          "\r\ntimezone=-60\r\ndaylightsavingtime=true\r\nDirection=" + GetParam() +
          "\r\n[Tags]\r\nnumberOfTags=" + std::to_string(types.size()) + "\r\n";
      int position = 1;
      for (const auto& [tag, type] : types) {
        settings += std::to_string(position++) + " Tag=" + tag + "\r\n";
      }
      WriteFile(dir / (out + ".ini"), settings);
      const ProgramResult run = RunInZone(
          {QUORVEL_BINARY, out + ".ini", std::string(period, 12), std::string(period + 13, 12)},
          dir.path());
      EXPECT_EQ(run.exit_status, 0) << ReadFile(dir / "quorvel.log");
      for (const std::string& file : ListDirectory(dir / out)) {
        files[out.substr(name.size()) + " " + file.substr(16, file.size() - 16 - 4)] =
            ReadFile(dir / out + "/" + file);
      }
    }
    return files;
  };
  const std::map<std::string, std::string> first = export_all("first.qva", "one");
  ASSERT_EQ(first.size(), 16u);

  archive({"create", "second.qva"});
  std::vector<std::string> import = {"import", "second.qva", "--timezone", "-60",
                                     "--daylight-saving"};
  for (const auto& [tag, type] : types) archive({"add-tag", "second.qva", tag, type});
  for (const std::string& out : ListDirectory(dir.path())) {
    if (!out.starts_with("one-") || out.ends_with(".ini")) continue;
    for (const std::string& file : ListDirectory(dir / out)) import.push_back(out + "/" + file);
  }
  archive(import);

  const std::map<std::string, std::string> second = export_all("second.qva", "two");
  ASSERT_EQ(second.size(), first.size());
  for (const auto& [key, content] : first) {
    EXPECT_TRUE(second.at(key) == content) << key << " differs after the round trip";
  }
  // The test is about the repeated hour: each of its shown times is there
  // twice (the last key is of the autumn period).
  const std::string& autumn = first.rbegin()->second;
  const std::string repeated = "\"2018-10-28 02:30:00\"";
  std::size_t seen = 0;
  for (std::size_t at = autumn.find(repeated); at != std::string::npos;
       at = autumn.find(repeated, at + 1)) {
    ++seen;
  }
  EXPECT_EQ(seen, 2u) << repeated;
}

INSTANTIATE_TEST_SUITE_P(Directions, DaylightSavingRoundTripTest,
                         ::testing::Values("Backward", "Forward"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace quorvel::e2e
