#include "src/platform/win32_env.h"

#include <gtest/gtest.h>
#include <windows.h>
// windows.h's macros would rename the Env's methods of these names.
#undef CreateFile
#undef CreateDirectory

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "src/platform/env.h"
#include "src/platform/error.h"
#include "src/platform/testing/temp_dir.h"

namespace quorvel {
namespace {

// What only the Windows host's Env does; env_contract_test.cpp checks what
// every Env does.

TEST(ArgumentPartOfTest, IsWhatFollowsTheProgramNameAsTyped) {
  const struct {
    const wchar_t* command_line;
    const wchar_t* arguments;
  } cases[] = {
      {L"quorvel.exe night.ini 201802140000 201802160000", L"night.ini 201802140000 201802160000"},
      {L"\"C:\\Program Files\\Quorvel\\quorvel.exe\"  \"my night.ini\" 1 2",
       L"\"my night.ini\" 1 2"},
      {L"\"C:\\Q\\quorvel.exe\"--check", L"--check"},  // the quote ends the name
      {L"quorvel.exe", L""},
      {L"quorvel.exe   ", L""},
      {L"quorvel.exe\ta\t b ", L"a\t b "},  // blanks inside and after are kept
      {L"", L""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ArgumentPartOf(c.command_line), c.arguments) << Utf8Of(c.command_line);
  }
}

TEST(Win32TextTest, NamesAreUtf8WhenValidElseOfTheAnsiCodePage) {
  EXPECT_EQ(WideOf("S\xC3\xA4ule"), L"S\u00E4ule");
  // Windows-1252's a-umlaut is no UTF-8: the system's code page reads it
  // (Wine's, like a Western European Windows', is 1252).
  EXPECT_EQ(WideOf("S\xE4ule"), L"S\u00E4ule");
  EXPECT_EQ(Utf8Of(L"S\u00E4ule"), "S\xC3\xA4ule");
}

// The text-encoding tests run where the ANSI code page is 1252 (Wine under
// LC_ALL=C.UTF-8, see CMakeLists.txt).
TEST(Win32TextTest, TheAnsiCodePageIsConvertedBothWaysWithoutLookAlikes) {
  ASSERT_EQ(::GetACP(), 1252u);
  const std::unique_ptr<Env> env = MakeWin32Env();
  EXPECT_EQ(env->AnsiCodePage(), 1252u);
  EXPECT_EQ(env->Utf8FromAnsi("S\xE4ule \x80"), "S\xC3\xA4ule \xE2\x82\xAC");
  EXPECT_EQ(env->AnsiFromUtf8("S\xC3\xA4ule \xE2\x82\xAC"), "S\xE4ule \x80");
  EXPECT_EQ(env->AnsiFromUtf8(""), "");
  // Not held: Greek, and U+0101, which Windows' best fit would write as 'a'.
  EXPECT_EQ(env->AnsiFromUtf8("\xCE\xA9"), std::nullopt);
  EXPECT_EQ(env->AnsiFromUtf8("\xC4\x81"), std::nullopt);
  EXPECT_EQ(env->AnsiFromUtf8("a\xE4"), std::nullopt);  // not UTF-8
}

TEST(Win32PathTest, LongAndShareFormsGoToWindowsAsTheyMust) {
  EXPECT_EQ(Win32PathOf("out/x.csv"), L"out\\x.csv");
  const std::string long_name(300, 'a');
  EXPECT_EQ(Win32PathOf("C:/export/" + long_name), L"\\\\?\\C:\\export\\" + WideOf(long_name));
  EXPECT_EQ(Win32PathOf("\\\\server\\share\\" + long_name),
            L"\\\\?\\UNC\\server\\share\\" + WideOf(long_name));
}

// Folders and files whose paths pass MAX_PATH (260) are made, written,
// renamed without replacing and read like any other.
TEST(Win32PathTest, PathsLongerThanMaxPathWork) {
  const test_support::TempDir dir;
  const std::unique_ptr<Env> env = MakeWin32Env();
  std::vector<std::string> folders = {dir.path()};
  for (int level = 0; level < 4; ++level) {
    folders.push_back(folders.back() + "/" + std::string(80, static_cast<char>('a' + level)));
    env->CreateDirectory(folders.back());
  }
  const std::string& folder = folders.back();
  ASSERT_GT(folder.size(), 300u);
  const std::string part = folder + "/20180216_000000_T\xC3\xA4g.csv.part";
  const std::string csv = folder + "/20180216_000000_T\xC3\xA4g.csv";
  auto file = env->CreateFile(part, CreateMode::kExclusive);
  file->Append("tagName, TimeStamp, Value, Quality\r\n");
  file->Sync();
  file->Close();
  env->RenameNoReplace(part, csv);
  EXPECT_TRUE(env->PathExists(csv));
  EXPECT_FALSE(env->PathExists(part));
  EXPECT_EQ(env->ReadFile(csv), "tagName, TimeStamp, Value, Quality\r\n");
  env->CreateFile(part, CreateMode::kExclusive)->Close();
  EXPECT_THROW(env->RenameNoReplace(part, csv), AlreadyExists);
  env->RemoveFile(part);
  env->RemoveFile(csv);
  // The temporary folder's removal uses the classic calls, which stop at
  // MAX_PATH: the long folders go first.
  for (std::size_t level = folders.size() - 1; level > 0; --level) {
    EXPECT_TRUE(::RemoveDirectoryW(Win32PathOf(folders[level]).c_str())) << level;
  }
}

// A virus scanner or an indexer holds a new file for a moment: the rename
// waits for it a little, and one held for good is a clear error that
// leaves both names as they were.
// A device named as a settings file or a source description (NUL, CON)
// would be read for ever or wait on the console: its kind is known from a
// handle opened for its attributes only, before it is opened for reading.
TEST(Win32ReadTest, ReadRegularFileRefusesADevice) {
  const std::unique_ptr<Env> env = MakeWin32Env();
  try {
    env->ReadRegularFile("NUL", 1024 * 1024);
    ADD_FAILURE() << "no error";
  } catch (const FileRefused& error) {
    EXPECT_EQ(error.reason(), "a character device, not a regular file");
  }
}

TEST(Win32RenameTest, AFileHeldByAnotherProgramIsWaitedForABoundedTime) {
  const test_support::TempDir dir;
  const std::unique_ptr<Env> env = MakeWin32Env();
  const std::string part = dir / "a.csv.part";
  const std::string csv = dir / "a.csv";
  env->CreateFile(part, CreateMode::kExclusive)->Close();
  const auto hold = [&] {
    return ::CreateFileW(Win32PathOf(part).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  };

  HANDLE scanner = hold();
  ASSERT_NE(scanner, INVALID_HANDLE_VALUE);
  std::thread release([scanner] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::CloseHandle(scanner);
  });
  env->RenameNoReplace(part, csv);
  release.join();
  EXPECT_TRUE(env->PathExists(csv));

  env->RenameNoReplace(csv, part);
  HANDLE holder = hold();
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  try {
    env->RenameNoReplace(part, csv);
    ADD_FAILURE() << "no error";
  } catch (const SystemError& error) {
    EXPECT_EQ(error.reason(), "the file is in use by another program");
  }
  ::CloseHandle(holder);
  EXPECT_TRUE(env->PathExists(part));
  EXPECT_FALSE(env->PathExists(csv));
}

TEST(Win32ErrorTextTest, CommonReasonsReadAsOnPosix) {
  EXPECT_EQ(Win32ErrorText(2), "No such file or directory");
  EXPECT_EQ(Win32ErrorText(5), "Permission denied");
  EXPECT_EQ(Win32ErrorText(112), "No space left on device");
  EXPECT_EQ(Win32ErrorText(32), "the file is in use by another program");
}

// Daylight saving from Windows' own rules of the host's zone. CTest runs
// this case a second time with the host set to Central European time
// (Wine takes TZ as the Windows zone); in another zone it has nothing to
// check.
TEST(Win32ZoneTest, DaylightSavingFollowsTheHostZonesRulesOfTheYear) {
  const char* zone = std::getenv("TZ");
  if (zone == nullptr || std::string(zone) != "Europe/Berlin") {
    GTEST_SKIP() << "the host zone is not Europe/Berlin";
  }
  const std::unique_ptr<Env> env = MakeWin32Env();
  const struct {
    const char* what;
    std::int64_t utc_seconds;
    bool daylight_saving;
  } cases[] = {
      {"2018-03-25 00:59:59 UTC, the last second of winter time", 1521939599, false},
      {"2018-03-25 01:00:00 UTC, 03:00 summer time", 1521939600, true},
      {"2018-07-01 00:00:00 UTC", 1530403200, true},
      {"2018-10-28 00:59:59 UTC, 02:59:59 of the first of the repeated hours", 1540688399, true},
      {"2018-10-28 01:00:00 UTC, 02:00 of the second", 1540688400, false},
      {"2018-01-01 00:00:00 UTC", 1514764800, false},
      {"2021-03-28 01:00:00 UTC, another year's rule", 1616893200, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(env->IsDaylightSavingTime(c.utc_seconds), c.daylight_saving) << c.what;
  }
}

}  // namespace
}  // namespace quorvel
