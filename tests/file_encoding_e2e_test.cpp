// End-to-end runs of the text encodings: settings and parameter files saved
// in the system's code page or as UTF-8, and [General] fileEncoding. On
// Windows a file that is not UTF-8 is read in the ANSI code page and the
// export files and the log are written as fileEncoding says; on Linux text
// is UTF-8 and a file's bytes are taken as they are. Under Wine the ANSI
// code page is 1252: Wine takes it from the locale, and LC_ALL=C.UTF-8
// (the Windows tests' environment, CMakeLists.txt) is en-US to it.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "src/platform/host_env.h"
#include "tests/e2e_support.h"

namespace quorvel::e2e {
namespace {

const std::string kSaeuleUtf8 = "S\xC3\xA4ule-7.TEMP";
const std::string kSaeule1252 = "S\xE4ule-7.TEMP";
const std::string kOmega = "\xCE\xA9mega.PV";  // Ω is not in code page 1252
const std::string kHeader = "tagName, TimeStamp, Value, Quality\r\n";

// Text of ASCII and Latin-1 letters (UTF-8 of one or two bytes) as Notepad
// saves it as "UTF-16 LE": its byte-order mark, then two bytes a letter.
std::string Utf16LittleEndian(const std::string& utf8) {
  std::string units = "\xFF\xFE";
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    auto code = static_cast<unsigned char>(utf8[i]);
    if (code >= 0xC0) code = static_cast<unsigned char>((code & 0x1F) << 6 | (utf8[++i] & 0x3F));
    units += static_cast<char>(code);
    units += '\0';
  }
  return units;
}

// The ANSI code page of this host; nullopt on Linux.
std::optional<unsigned> HostCodePage() { return MakeHostEnv("quorvel")->AnsiCodePage(); }

class FileEncodingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    code_page_ = HostCodePage();
    // What the Windows cases expect of the bytes is code page 1252's.
    if (code_page_) {
      ASSERT_EQ(*code_page_, 1252u) << "these cases need the ANSI code page 1252, which Wine "
                                       "gives under LC_ALL=C.UTF-8 (scripts/test-windows.sh)";
    }
    ArchiveBuilder archive(dir_ / "plant.qva");
    const auto saeule = archive.AddTag(kSaeuleUtf8, "text");
    archive.AddSample(saeule, UtcMicros("2018-02-15 06:00:00"), std::string("gr\xC3\xBCn"));
    const auto omega = archive.AddTag(kOmega, "double");
    archive.AddSample(omega, UtcMicros("2018-02-15 06:00:00"), 2.5);
  }

  // Runs over 14 and 15 February 2018 with settings of `settings` bytes.
  ProgramResult Run(const std::string& settings) {
    WriteFile(dir_ / "settings.ini", settings);
    return RunProgram({QUORVEL_BINARY, "settings.ini", "201802140000", "201802160000"},
                      dir_.path());
  }
  static std::string Settings(const std::string& general, const std::string& tag) {
    return "[General]\r\noutputDir=out\r\n" + general +
           "[Historian]\r\nserver=plant.qva\r\n[Tags]\r\nnumberOfTags=1\r\n1 Tag=" + tag + "\r\n";
  }
  // The content of the one export file whose name ends in "_" + tag ".csv".
  std::string ExportOf(const std::string& tag) {
    std::vector<std::string> found;
    for (const std::string& name : ListDirectory(dir_ / "out")) {
      if (name.size() > 16 && name.substr(16) == tag + ".csv") found.push_back(name);
    }
    EXPECT_EQ(found.size(), 1u) << tag;
    return found.empty() ? "" : ReadFile(dir_ / ("out/" + found[0]));
  }
  bool LogHas(const std::string& line) {
    const std::vector<std::string> log = StrippedLog(dir_ / "quorvel.log");
    return std::find(log.begin(), log.end(), line) != log.end();
  }

  std::optional<unsigned> code_page_;
  TempDir dir_;
};

TEST_F(FileEncodingTest, ASettingsFileInTheCodePageOrInUtf8FindsTheTagOnWindows) {
  const struct {
    const char* what;
    std::string settings;
    std::string name_written;  // on Windows, in the file and the log
  } kCases[] = {
      {"1252, default", Settings("", kSaeule1252), kSaeule1252},
      {"UTF-8, default", Settings("", kSaeuleUtf8), kSaeule1252},
      {"UTF-8 with its mark, ansi", "\xEF\xBB\xBF" + Settings("fileEncoding=ansi\r\n", kSaeuleUtf8),
       kSaeule1252},
      {"1252, utf-8", Settings("fileEncoding=utf-8\r\n", kSaeule1252), kSaeuleUtf8},
      {"UTF-16 LE, default", Utf16LittleEndian(Settings("", kSaeuleUtf8)), kSaeule1252},
  };
  if (!code_page_) GTEST_SKIP() << "Windows only: Linux reads a file's bytes as they are";
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const ProgramResult result = Run(c.settings);
    EXPECT_EQ(result.exit_status, 0);
    const std::string value = c.name_written == kSaeule1252 ? "gr\xFCn" : "gr\xC3\xBCn";
    EXPECT_EQ(ExportOf(kSaeuleUtf8), kHeader + "\"" + c.name_written +
                                         "\",\"2018-02-15 06:00:00\",\"" + value +
                                         "\",\"Good "
                                         "NonSpecific\"\r\n");
    EXPECT_TRUE(LogHas("DEBUG | reading tag  1 " + c.name_written));
    std::filesystem::remove_all(dir_ / "out");
  }
}

// The Linux build is unchanged: a UTF-8 file finds the tag, a 1252 one names
// another tag, and ansi is no value of this host.
TEST_F(FileEncodingTest, OnLinuxTextIsUtf8AndAnsiIsRefused) {
  if (code_page_) GTEST_SKIP() << "Linux only";
  EXPECT_EQ(Run(Settings("", kSaeuleUtf8)).exit_status, 0);
  EXPECT_EQ(ExportOf(kSaeuleUtf8), kHeader + "\"" + kSaeuleUtf8 +
                                       "\",\"2018-02-15 06:00:00\",\"gr\xC3\xBCn\",\"Good "
                                       "NonSpecific\"\r\n");
  std::filesystem::remove_all(dir_ / "out");
  EXPECT_EQ(Run(Settings("", kSaeule1252)).exit_status, 0);
  EXPECT_EQ(ExportOf(kSaeule1252), kHeader);
  EXPECT_EQ(Run(Settings("fileEncoding=ansi\r\n", kSaeuleUtf8)).exit_status, 1);
  EXPECT_TRUE(
      LogHas("ERROR | fileEncoding=ansi names Windows' ANSI code page, which this system "
             "does not have: its files are UTF-8; write fileEncoding=utf-8 or leave the "
             "key out"));
}

TEST_F(FileEncodingTest, AParameterFileInTheCodePageFindsTheTagOnWindows) {
  if (!code_page_) GTEST_SKIP() << "Windows only: Linux reads a file's bytes as they are";
  for (const std::string& name : {kSaeule1252, kSaeuleUtf8}) {
    WriteFile(dir_ / "tags.xml",
              "<group><parameter><stringValue>" + name + "</stringValue></parameter></group>");
    const ProgramResult result = Run(
        "[General]\r\noutputDir=out\r\ntagXmlFile=tags.xml\r\n[Historian]\r\nserver=plant.qva\r\n");
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(ExportOf(kSaeuleUtf8), kHeader + "\"" + kSaeule1252 +
                                         "\",\"2018-02-15 06:00:00\",\"gr\xFCn\",\"Good "
                                         "NonSpecific\"\r\n");
    std::filesystem::remove_all(dir_ / "out");
  }
}

TEST_F(FileEncodingTest, ANameOutsideTheCodePageIsAQuestionMarkWithItsWarningOnWindows) {
  if (!code_page_) GTEST_SKIP() << "Windows only";
  EXPECT_EQ(Run(Settings("", kOmega)).exit_status, 0);
  EXPECT_EQ(ExportOf(kOmega), kHeader +
                                  "\"?mega.PV\",\"2018-02-15 06:00:00\",2.5,\"Good "
                                  "NonSpecific\"\r\n");
  EXPECT_TRUE(
      LogHas("WARN | tag \\u03A9mega.PV: characters outside code page 1252 written as "
             "'?'; set fileEncoding=utf-8 in [General] to keep them"));
  std::filesystem::remove_all(dir_ / "out");
  EXPECT_EQ(Run(Settings("fileEncoding=utf-8\r\n", kOmega)).exit_status, 0);
  EXPECT_EQ(ExportOf(kOmega),
            kHeader + "\"" + kOmega + "\",\"2018-02-15 06:00:00\",2.5,\"Good NonSpecific\"\r\n");
  EXPECT_TRUE(LogHas("DEBUG | reading tag  1 " + kOmega));
}

}  // namespace
}  // namespace quorvel::e2e
