#include "src/settings/known_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel {
namespace {

const std::string kGeneralKeys = "; known keys: tagXmlFile, outputDir, keepLogs, fileEncoding";
const std::string kTagsKeys = "; known keys: numberOfTags, 1 Tag, 2 Tag, ...";

TEST(UnknownKeyWarningsTest, OneWarningPerUnknownKeyInFileOrderWithTheNearestKnownKey) {
  const struct {
    const char* name;
    const char* text;
    std::vector<std::string> warnings;
  } kCases[] = {
      {"known keys in any letter case",
       "[general]\nOUTPUTDIR=x\n[Tags]\n12 TAG=a\nnumberoftags=1\n",
       {}},
      {"the sections' own order, not the table's",
       "[Tags]\nTag1=a\n[General]\noutputDirs=x\n",
       {"unknown key 'Tag1' in [Tags]" + kTagsKeys,
        "unknown key 'outputDirs' in [General] (did you mean 'outputDir'?)" + kGeneralKeys}},
      {"a key written twice, in two letter cases",
       "[General]\ncolour=a\nCOLOUR=b\n",
       {"unknown key 'colour' in [General]" + kGeneralKeys}},
      {"tag keys of other forms",
       "[Tags]\n1Tag=a\n01 Tag=b\n0 Tag=c\n1  Tag=d\n",
       {"unknown key '1Tag' in [Tags]" + kTagsKeys, "unknown key '01 Tag' in [Tags]" + kTagsKeys,
        "unknown key '0 Tag' in [Tags]" + kTagsKeys, "unknown key '1  Tag' in [Tags]" + kTagsKeys}},
      {"sections a run does not read", "[Other]\nanything=1\n", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(UnknownKeyWarnings(IniFile(c.text)), c.warnings);
  }
}

}  // namespace
}  // namespace quorvel
