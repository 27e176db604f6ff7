// The password is wiped from memory once the login is done: a snapshot of
// the running exporter's memory (what a core file would hold) does not
// contain it.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/e2e_support.h"

extern char** environ;

namespace quorvel::e2e {
namespace {

// Every readable, private mapping of the process, as a core file holds them.
bool MemoryHolds(pid_t pid, const std::string& needle) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::ifstream memory("/proc/" + std::to_string(pid) + "/mem", std::ios::binary);
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::string range, permissions, offset, device, inode, path;
    fields >> range >> permissions >> offset >> device >> inode;
    std::getline(fields, path);
    if (permissions[0] != 'r' || permissions[3] != 'p') continue;
    if (path.find(".qva") != std::string::npos || path.find("[vvar]") != std::string::npos)
      continue;
    const std::size_t dash = range.find('-');
    const unsigned long start = std::stoul(range.substr(0, dash), nullptr, 16);
    const unsigned long end = std::stoul(range.substr(dash + 1), nullptr, 16);
    // Sanitizer shadow memory is terabytes of reserved address space.
    if (end - start > (1ul << 30)) continue;
    // Read in chunks that overlap by the needle's length.
    constexpr unsigned long kChunk = 1ul << 20;
    std::string bytes;
    for (unsigned long at = start; at < end; at += kChunk) {
      const unsigned long length = std::min(kChunk + needle.size(), end - at);
      bytes.assign(length, '\0');
      memory.clear();
      memory.seekg(static_cast<std::streamoff>(at));
      if (!memory.read(bytes.data(), static_cast<std::streamsize>(length))) break;
      if (bytes.find(needle) != std::string::npos) return true;
    }
  }
  return false;
}

TEST(SecretInMemoryTest, PasswordIsGoneFromMemoryWhileTheExportRuns) {
  TempDir dir;
  const std::string password = "Zq7-unlikely-secret-" + std::to_string(::getpid());
  {
    ArchiveBuilder archive(dir / "plant.qva");
    archive.AddLogin("operator", password);
    for (int t = 1; t <= 40; ++t) {
      const auto id = archive.AddTag("T" + std::to_string(t), "double");
      std::string sql =
          "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 86400) "
          "INSERT INTO sample(tag_id, time_us, value) SELECT " +
          std::to_string(id) + ", " + std::to_string(UtcMicros("2018-02-14 00:00:00")) +
          " + i * 2000000, i FROM n";
      archive.Exec(sql);
    }
  }
  std::string settings =
      "[Historian]\r\nserver=plant.qva\r\nuserName=operator\r\npassWord=" + password +
      "\r\n[Tags]\r\nnumberOfTags=40\r\n";
  for (int t = 1; t <= 40; ++t)
    settings += std::to_string(t) + " Tag=T" + std::to_string(t) + "\r\n";
  WriteFile(dir / "s.ini", settings);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
  std::vector<std::string> argv = {QUORVEL_BINARY, "s.ini", "201802140000", "201802180000"};
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);

  // Wait until the login is done and the export is under way.
  bool exporting = false;
  for (int i = 0; i < 2000 && !exporting; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::ifstream log(dir / "quorvel.log");
    std::stringstream text;
    text << log.rdbuf();
    exporting = text.str().find("reading tag  2 ") != std::string::npos;
  }
  ASSERT_TRUE(exporting) << "the export did not start";
  ::kill(pid, SIGSTOP);
  int status = 0;
  ::waitpid(pid, &status, WUNTRACED);
  const bool found = MemoryHolds(pid, password);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  EXPECT_FALSE(found) << "the password is still in the exporter's memory";
}

}  // namespace
}  // namespace quorvel::e2e
