// quorvel-archive and quorvel together: generated data exported, imported
// into a new archive and exported again gives the same rows.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "e2e_support.h"

namespace quorvel::e2e {
namespace {

ProgramResult Archive(const std::vector<std::string>& arguments, const std::string& directory) {
  std::vector<std::string> argv = {QUORVEL_ARCHIVE_BINARY};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return RunProgram(argv, directory);
}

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
  ASSERT_EQ(Archive({"create", "first.qva"}, dir.path()).exit_status, 0);
  const ProgramResult generated =
      Archive({"generate", "first.qva", "--tags", "9", "--from", "2018-02-13T00:00:00Z", "--to",
               "2018-02-17T00:00:00Z", "--interval", "30", "--seed", "5"},
              dir.path());
  ASSERT_EQ(generated.exit_status, 0) << generated.standard_error;

  const std::map<std::string, std::string> types = TagTypes("first.qva", dir.path());
  ASSERT_EQ(types.size(), 9u);
  std::vector<std::string> tags;
  for (const auto& [tag, type] : types) tags.push_back(tag);
  const std::map<std::string, std::string> first = ExportAll(dir, "first.qva", tags, "one");
  ASSERT_EQ(first.size(), 9u);

  ASSERT_EQ(Archive({"create", "second.qva"}, dir.path()).exit_status, 0);
  std::vector<std::string> import = {"import", "second.qva"};
  for (const auto& [tag, type] : types) {
    ASSERT_EQ(Archive({"add-tag", "second.qva", tag, type}, dir.path()).exit_status, 0) << tag;
  }
  for (const std::string& file : ListDirectory(dir / "one")) import.push_back("one/" + file);
  const ProgramResult imported = Archive(import, dir.path());
  ASSERT_EQ(imported.exit_status, 0) << imported.standard_error;

  const std::map<std::string, std::string> second = ExportAll(dir, "second.qva", tags, "two");
  ASSERT_EQ(second.size(), first.size());
  for (const auto& [tag, content] : first) {
    EXPECT_TRUE(second.at(tag) == content) << tag << " differs after the round trip";
    EXPECT_GT(content.size(), 1000u) << tag;
  }
}

}  // namespace
}  // namespace quorvel::e2e
