#pragma once

// What the end-to-end tests of the server archives use besides
// e2e_support.h: the PostgreSQL test cluster, and a server stopped in the
// middle of a run.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <thread>

#include "src/historian/libpq/testing/postgres_test_server.h"
#include "tests/e2e_support.h"

namespace quorvel::e2e {

// Stops `cluster` hard once a .part file in `dir` holds more than `bytes`:
// a server that goes down in the middle of a tag. The watch lasts until
// Finish (or the destructor), not a fixed number of polls, which can run
// out on a slow machine (a sanitizer build, two cores) before the tag has
// begun. Files come and get renamed while the directory is read: whatever
// cannot be listed or measured is looked at on the next poll.
class ServerStopperAtPartFile {
 public:
  ServerStopperAtPartFile(test_support::PrivateCluster& cluster, std::filesystem::path dir,
                          std::uintmax_t bytes)
      : ServerStopperAtPartFile([&cluster] { cluster.Stop("immediate"); }, std::move(dir), bytes) {}
  // Stops the server with `stop`.
  ServerStopperAtPartFile(std::function<void()> stop, std::filesystem::path dir,
                          std::uintmax_t bytes)
      : watcher_([this, stop = std::move(stop), dir = std::move(dir), bytes] {
          Watch(stop, dir, bytes);
        }) {}
  ~ServerStopperAtPartFile() { Finish(); }
  ServerStopperAtPartFile(const ServerStopperAtPartFile&) = delete;
  ServerStopperAtPartFile& operator=(const ServerStopperAtPartFile&) = delete;

  void Finish() {
    stopped_ = true;
    if (watcher_.joinable()) watcher_.join();
  }

 private:
  void Watch(const std::function<void()>& stop, const std::filesystem::path& dir,
             std::uintmax_t bytes) {
    while (!stopped_) {
      std::error_code error;
      for (std::filesystem::directory_iterator entry(dir, error), end; !error && entry != end;
           entry.increment(error)) {
        if (entry->path().string().ends_with(".part") && entry->file_size(error) > bytes &&
            !error) {
          stop();
          stopped_ = true;
          break;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  std::atomic<bool> stopped_{false};
  std::thread watcher_;
};

}  // namespace quorvel::e2e
