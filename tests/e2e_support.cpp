/*
 * Support code for end-to-end tests: it runs a program in a chosen directory and captures its
 * outputs and exit, handles scratch files, and fills SQLite archives with tags, samples and
 * logins. An ArchiveBuilder opens one transaction in its constructor and keeps it until Close, so
 * a program under test sees the rows after the builder is closed or destroyed. The sample methods
 * share one path: prepare a statement, bind the time through UtcMicros, step and finalize.
 * Failures in setup throw std::runtime_error, which ends the test with a message.
 */
#include "e2e_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "historian/archive_format.h"

extern char** environ;

namespace quorvel::e2e {
namespace {

// Reads errno after the fact, so the failing system call must be the last one made before this.
void Check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Writes the input and collects both outputs without deadlocking on full pipes.
void Communicate(int in_fd, int out_fd, int err_fd, const std::string& input, ProgramResult& r) {
  std::size_t written = 0;
  // With nothing to write, closing at once gives the child end-of-file instead of a wait on its
  // standard input.
  if (input.empty()) {
    ::close(in_fd);
    // The value -1 marks a descriptor as closed; the loop and the final close both go by it.
    in_fd = -1;
  }
  while (out_fd >= 0 || err_fd >= 0) {
    // Built anew each round because closed descriptors drop out. The input end closes early or
    // late, but the loop ends when both outputs have reached their end.
    pollfd fds[3];
    int n = 0;
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
    if (::poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("poll failed");
    }
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in_fd) {
        // A write may take just part of the input, so written keeps the offset for the next round.
        // A failed write gives up on the rest of the input but still lets the outputs be
        // collected.
        const ssize_t got = ::write(in_fd, input.data() + written, input.size() - written);
        if (got > 0) written += static_cast<std::size_t>(got);
        if (got < 0 || written == input.size()) {
          ::close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      char buffer[65536];
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      std::string& target = fds[i].fd == out_fd ? r.standard_output : r.standard_error;
      // A result of 0 means the writing ends of the pipe are all closed. A read error is treated
      // as the end too.
      if (got > 0) {
        target.append(buffer, static_cast<std::size_t>(got));
      } else {
        ::close(fds[i].fd);
        (fds[i].fd == out_fd ? out_fd : err_fd) = -1;
      }
    }
  }
  // Reached with an open input when the child closed both outputs before taking the whole input.
  if (in_fd >= 0) ::close(in_fd);
}

}  // namespace

TempDir::TempDir() {
  std::string pattern = std::filesystem::temp_directory_path().string() + "/quorvel-e2e-XXXXXX";
  // mkdtemp replaces the six X characters in place, so pattern holds the real name afterwards.
  Check(::mkdtemp(pattern.data()) != nullptr, "mkdtemp");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Tests may leave directories without write permission behind.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored)) {
    // A directory is visited before the iterator descends into it, so adding the owner's rights
    // here lets the walk go on inside.
    std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
  }
  std::filesystem::remove_all(path_, ignored);
}

// Runs argv[0], a path that is not looked up in PATH, and returns after the child has ended. argv
// must not be empty.
ProgramResult RunProgram(const std::vector<std::string>& argv, const std::string& directory,
                         const std::string& standard_input) {
  int in[2], out[2], err[2];
  // O_CLOEXEC keeps the pipe ends out of the child; the copies dup2 makes on 0, 1 and 2 do not
  // carry the flag and stay open.
  Check(::pipe2(in, O_CLOEXEC) == 0 && ::pipe2(out, O_CLOEXEC) == 0 && ::pipe2(err, O_CLOEXEC) == 0,
        "pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  // posix_spawn finds the end of the argument list by this null pointer.
  args.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  // The parent must drop its copies of the child's ends before Communicate. With out[1] or err[1]
  // still open here, the reads would never see end-of-file.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // posix_spawn returns its error code as a value, so Check with errno does not fit here.
  if (spawned != 0) throw std::runtime_error("cannot start " + argv[0]);
  ProgramResult result;
  Communicate(in[1], out[0], err[0], standard_input, result);
  int status = 0;
  // Outputs are drained first and the child is reaped second; a child blocked on a full pipe would
  // otherwise never exit.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream content;
  // An empty file puts the string stream in a failed state but still yields an empty string.
  content << in.rdbuf();
  return content.str();
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  // Flushing before the test brings out errors of buffered data, such as a full disk, which the
  // destructor would swallow.
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

std::vector<std::string> ListDirectory(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified; sorting lets tests compare whole listings.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> StrippedLog(const std::string& log_path) {
  return test_support::StripLogText(ReadFile(log_path));
}

std::int64_t UtcMicros(const std::string& text) {
  int y, mo, d, h, mi, s;
  long micro = 0;
  char fraction[16] = "";
  // The fraction is optional, so six fields are enough.
  if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d.%15s", &y, &mo, &d, &h, &mi, &s, fraction) < 6) {
    throw std::runtime_error("bad test time " + text);
  }
  if (fraction[0] != '\0') {
    std::string digits = fraction;
    // Pads or cuts to microseconds: ".75" becomes "750000", and a seventh digit is dropped.
    digits.resize(6, '0');
    micro = std::stol(digits);
  }
  // days from civil (1970 epoch)
  y -= mo <= 2;
  // Subtracting 399 makes the division round down for negative years.
  const long era = (y >= 0 ? y : y - 399) / 400;
  const long yoe = y - era * 400;
  const long doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const long days = era * 146097 + doe - 719468;
  return ((days * 86400 + h * 3600 + mi * 60 + s) * 1000000LL) + micro;
}

ArchiveBuilder::ArchiveBuilder(const std::string& path) {
  if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK)
    throw std::runtime_error("cannot open " + path);
  Execute(std::string(kArchiveSchemaSql));
  // One transaction around all inserts avoids a disk sync per row.
  Execute("BEGIN");
}

ArchiveBuilder::~ArchiveBuilder() { Close(); }

void ArchiveBuilder::Close() {
  // Makes a second call harmless, so a test may call Close itself before the destructor does.
  if (db_ == nullptr) return;
  sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db_);
  db_ = nullptr;
}

void ArchiveBuilder::Execute(const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    const std::string text = message ? message : "?";
    sqlite3_free(message);
    throw std::runtime_error("sql failed: " + text + " in " + sql);
  }
}

namespace {
sqlite3_stmt* Prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
    throw std::runtime_error(std::string("prepare failed: ") + sqlite3_errmsg(db));
  }
  return statement;
}
void StepAndFinalize(sqlite3* db, sqlite3_stmt* statement) {
  const int rc = sqlite3_step(statement);
  // Finalized before the result is tested, so the statement is released on the throwing path too.
  sqlite3_finalize(statement);
  if (rc != SQLITE_DONE)
    throw std::runtime_error(std::string("step failed: ") + sqlite3_errmsg(db));
}
}  // namespace

std::int64_t ArchiveBuilder::AddTag(const std::string& name, const std::string& value_type) {
  sqlite3_stmt* s = Prepare(db_, "INSERT INTO tag(name, value_type) VALUES(?, ?)");
  sqlite3_bind_text(s, 1, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(s, 2, value_type.c_str(), -1, SQLITE_TRANSIENT);
  StepAndFinalize(db_, s);
  // The row id is the tag id that the sample methods expect.
  return sqlite3_last_insert_rowid(db_);
}

void ArchiveBuilder::AddSample(std::int64_t tag, const std::string& time, double value,
                               const std::string& quality) {
  // Without a column list, the values must follow the table's column order: tag, time, value,
  // quality.
  sqlite3_stmt* s = Prepare(db_, "INSERT INTO sample VALUES(?, ?, ?, ?)");
  sqlite3_bind_int64(s, 1, tag);
  sqlite3_bind_int64(s, 2, UtcMicros(time));
  sqlite3_bind_double(s, 3, value);
  sqlite3_bind_text(s, 4, quality.c_str(), -1, SQLITE_TRANSIENT);
  StepAndFinalize(db_, s);
}

void ArchiveBuilder::AddIntegerSample(std::int64_t tag, const std::string& time,
                                      std::int64_t value) {
  // Quality is not named here or in the text and null variants, so the row gets the column's
  // schema default.
  sqlite3_stmt* s = Prepare(db_, "INSERT INTO sample(tag_id, time_us, value) VALUES(?, ?, ?)");
  sqlite3_bind_int64(s, 1, tag);
  sqlite3_bind_int64(s, 2, UtcMicros(time));
  sqlite3_bind_int64(s, 3, value);
  StepAndFinalize(db_, s);
}

void ArchiveBuilder::AddTextSample(std::int64_t tag, const std::string& time,
                                   const std::string& value) {
  sqlite3_stmt* s = Prepare(db_, "INSERT INTO sample(tag_id, time_us, value) VALUES(?, ?, ?)");
  sqlite3_bind_int64(s, 1, tag);
  sqlite3_bind_int64(s, 2, UtcMicros(time));
  sqlite3_bind_text(s, 3, value.c_str(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
  StepAndFinalize(db_, s);
}

void ArchiveBuilder::AddNullSample(std::int64_t tag, const std::string& time) {
  sqlite3_stmt* s = Prepare(db_, "INSERT INTO sample(tag_id, time_us, value) VALUES(?, ?, NULL)");
  sqlite3_bind_int64(s, 1, tag);
  sqlite3_bind_int64(s, 2, UtcMicros(time));
  StepAndFinalize(db_, s);
}

void ArchiveBuilder::AddLogin(const std::string& name, const std::string& password) {
  // Returns 1 when already initialized, so just negative values are failures.
  if (sodium_init() < 0) throw std::runtime_error("sodium_init failed");
  char hash[crypto_pwhash_STRBYTES];
  // The minimum cost limits keep tests fast. The result is a terminated string holding salt and
  // limits, which is why it can be bound with length -1.
  if (crypto_pwhash_str(hash, password.c_str(), password.size(), crypto_pwhash_OPSLIMIT_MIN,
                        crypto_pwhash_MEMLIMIT_MIN) != 0) {
    throw std::runtime_error("crypto_pwhash_str failed");
  }
  sqlite3_stmt* s = Prepare(db_, "INSERT INTO login VALUES(?, ?)");
  sqlite3_bind_text(s, 1, name.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(s, 2, hash, -1, SQLITE_TRANSIENT);
  StepAndFinalize(db_, s);
}

}  // namespace quorvel::e2e
